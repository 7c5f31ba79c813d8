#pragma once

#include "core/sync/sync_entity.h"

#include <QByteArray>

namespace marivelt {

// Writes a payload as the payload files hold it: two-space indentation, ", " never,
// ": " after keys, non-ASCII as \u escapes, byte for byte what the JSON library's own
// pretty writer gives. Plain ASCII texts and integers, nearly every value of a payload,
// are written straight into one buffer; anything else goes through the library.
class PayloadFileWriter {
public:
    static QByteArray write(const PayloadJson& payload);

private:
    explicit PayloadFileWriter(QByteArray& out) : _out(out) {}
    void value(const PayloadJson& value, int indent);
    void text(const std::string& text);
    void newline(int indent);

    QByteArray& _out;
};

}  // namespace marivelt
