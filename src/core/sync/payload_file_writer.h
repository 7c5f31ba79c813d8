#pragma once

#include "core/sync/sync_entity.h"

#include <QByteArray>

#include <string>

namespace marivelt {

// Writes a payload as the payload files hold it: two-space indentation, ", " never,
// ": " after keys, non-ASCII as \u escapes, byte for byte what the JSON library's own
// pretty writer gives. Plain ASCII texts and integers, nearly every value of a payload,
// are copied straight into one growing buffer; anything else goes through the library.
class PayloadFileWriter {
public:
    static QByteArray write(const PayloadJson& payload);

private:
    explicit PayloadFileWriter(QByteArray& out) : _out(out) {}
    void value(const PayloadJson& value, int indent);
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
