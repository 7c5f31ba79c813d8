#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// File names are bytes, on the server and locally, and need not be valid UTF-8. A name is
// held as text that gives its bytes back exactly: valid UTF-8 decodes as usual, and every
// byte that does not decode becomes the lone surrogate U+DC80..U+DCFF, which valid UTF-8
// never yields. Such text is only for holding paths; `display` shows those bytes as "\xE9".
class NameBytes {
public:
    static QString decode(const QByteArray& bytes);
    static QByteArray encode(const QString& text);
    // The name with every byte that did not decode written as "\xHH".
    static QString display(const QString& text);

    // Local paths: the system's own encoding where it gives the bytes back, else as above.
    static QString decode_local(const QByteArray& bytes);
    static QByteArray encode_local(const QString& text);

private:
    static bool holds_raw_bytes(const QString& text);
};

}  // namespace marivelt
