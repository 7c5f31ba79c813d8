#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace marivelt {

// Reads a part of a payload file's text into the value the JSON library's own parser
// gives, byte for byte the same, with the library's every rule: what it accepts is read
// alike and what it refuses is refused. The plain values payload records are made of
// (ASCII texts without escapes, integers, literals) are read here directly; any other
// text or number is handed, token by token, to the library. An object's members are
// appended without a search for an earlier one of the same name and reserved at the
// size of the last object at its depth; a name that does come twice is settled when
// its object ends, as the library settles it: the last value wins, in the first's place.
class PayloadPieceReader {
public:
    // The one value the text holds; nullopt when it is not JSON.
    static std::optional<PayloadJson> read(const char* begin, const char* end);
    // The values of a run of array elements (the text between an array's brackets, or a
    // part of it cut at commas), as an array; nullopt unless there is at least one and
    // the run is JSON.
    static std::optional<PayloadJson> read_elements(const char* begin, const char* end);

private:
    PayloadPieceReader(const char* begin, const char* end) : _at(begin), _end(end) {}

    bool value(PayloadJson& into, std::size_t depth);
    bool object(PayloadJson& into, std::size_t depth);
    bool array(PayloadJson& into, std::size_t depth);
    bool text(std::string& into);
    bool number(PayloadJson& into);
    bool literal(const char* word, std::size_t length);
    void skip_space();
    bool at(char c) const { return _at != _end && *_at == c; }

    // True when no two of the members are named alike.
    bool distinct_names(const PayloadJson::object_t& members, std::size_t depth);
    static void settle_repeated_names(PayloadJson::object_t& members);

    const char* _at;
    const char* const _end;
    // The member names of the last object with distinct names at each depth.
    std::vector<std::vector<std::string>> _names_at_depth;
};

}  // namespace marivelt
