#pragma once

#include "core/sync/sync_entity.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace marivelt {

// Reads JSON text into the value the library's own parser gives, through the library's
// parser, with less work for payload records: the members of an object are appended
// without a search for an earlier one of the same name, and each object's members are
// reserved at the size of the last one at its depth. A name that does come twice is
// settled when its object ends, as the library settles it: the last value wins, in the
// first one's place.
class PayloadPieceReader {
public:
    // The value; nullopt when the text is not JSON. The text's nesting must have been
    // bounded before.
    static std::optional<PayloadJson> read(const char* begin, const char* end);

    // The library's event interface.
    bool null();
    bool boolean(bool value);
    bool number_integer(PayloadJson::number_integer_t value);
    bool number_unsigned(PayloadJson::number_unsigned_t value);
    bool number_float(PayloadJson::number_float_t value, const std::string& text);
    bool string(std::string& value);
    bool binary(PayloadJson::binary_t& value);
    bool start_object(std::size_t elements);
    bool key(std::string& name);
    bool end_object();
    bool start_array(std::size_t elements);
    bool end_array();
    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& error);

private:
    explicit PayloadPieceReader(PayloadJson& root) : _root(root) {}

    template <typename Value>
    PayloadJson* place(Value&& value);
    // True when no two of the members are named alike.
    bool distinct_names(const PayloadJson::object_t& members);
    static void settle_repeated_names(PayloadJson::object_t& members);

    PayloadJson& _root;
    std::vector<PayloadJson*> _open;  // the arrays and objects being filled, innermost last
    PayloadJson* _member = nullptr;   // the value of the innermost object's newest member
    // The member names of the last object with distinct names at each depth.
    std::vector<std::vector<std::string>> _names_at_depth;
};

}  // namespace marivelt
