#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <string>

namespace marivelt {

// Writes a payload as the payload files hold it: two-space indentation, ", " never,
// ": " after keys, non-ASCII as \u escapes, byte for byte what the JSON library's own
// pretty writer gives. Plain ASCII texts and integers, nearly every value of a payload,
// are copied straight into one growing buffer; anything else goes through the library.
class PayloadFileWriter {
public:
    // A place between two elements of an array that is a member of the payload object:
    // after the first `element` elements (0 < element < size) of the `member`-th member.
    struct Cut {
        std::size_t member = 0;
        std::size_t element = 0;
    };

    static QByteArray write(const PayloadJson& payload);

    // The bytes of write(payload) between two cuts in order (nullopt: the text's start or
    // end), for an object: the parts between consecutive cuts make the whole text. Room
    // for `expected_size` bytes is taken at once: a part grows no more than it must.
    static QByteArray write_part(const PayloadJson& payload, std::optional<Cut> from, std::optional<Cut> to,
                                 qsizetype expected_size = 0);

private:
    explicit PayloadFileWriter(QByteArray& out) : _out(out) {}
    void value(const PayloadJson& value, int indent);
    void part(const PayloadJson& payload, std::optional<Cut> from, std::optional<Cut> to);
    // Elements [begin, end) of an array written at `indent`, each after its separator.
    void elements(const PayloadJson& array, std::size_t begin, std::size_t end, int indent);
    void key(const std::string& key);
    void text(const PayloadJson& value);
    // A text known to need no escape, between quotes.
    void quoted(const std::string& plain);
    void newline(int indent);
    void put(const char* bytes, qsizetype count);
    void put(char byte);
    // Room for `count` more bytes at _size.
    void reserve_more(qsizetype count);
    void finish();

    QByteArray& _out;
    char* _data = nullptr;
    qsizetype _size = 0;
    qsizetype _capacity = 0;
};

}  // namespace marivelt
