/*
 * Turns a remote file's bytes into editor text and back without altering what the user did not
 * touch. Loading tries UTF-8 and falls back to Latin-1, remembering the encoding and the first
 * line ending. Saving compares the document with a baseline text: a match returns the stored
 * bytes, anything else is encoded afresh. After a successful write, saved() must move baseline and
 * bytes forward together, or the next comparison would return stale bytes.
 */
#include "ui/sftp/editor/remote_file_text.h"

#include "utils/errors.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <utility>

namespace marivelt {

namespace {

constexpr QChar paragraph_separator(0x2029);

// Formats the code point at `position` for error messages: 0x20AC gives "U+20AC", 0x41 is padded
// to "U+0041", and a surrogate pair is joined into one five- or six-digit code.
QString character_name(const QString& text, qsizetype position) {
    const char32_t code =
        text.at(position).isHighSurrogate() && position + 1 < text.size() && text.at(position + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(text.at(position), text.at(position + 1))
            : text.at(position).unicode();
    return "U+" + QString::number(static_cast<uint>(code), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

}  // namespace

RemoteFileText::RemoteFileText(QByteArray bytes)
    : _bytes(std::move(bytes)),
      _text(decode(_bytes, &_encoding)),
      _line_ending(first_line_ending(_bytes)),
      _baseline(_text) {}

QString RemoteFileText::decode(const QByteArray& bytes, Encoding* encoding) {
    // Stateless makes a sequence cut off at the end an error instead of pending state.
    QStringDecoder utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The conversion runs when the result becomes a QString, so hasError() means something only
    // after this line.
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        *encoding = Encoding::utf8;
        return text;
    }
    *encoding = Encoding::latin1;
    return QString::fromLatin1(bytes);
}

QByteArray RemoteFileText::encode(const QString& text, Encoding encoding) {
    if (encoding == Encoding::latin1) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // toLatin1() reports no error for characters above 0xFF, so they are caught here
            // first.
            if (text.at(i).unicode() > 0xFF) {
                throw InvalidArgumentError(QStringLiteral("Character %1 at position %2 cannot be written in Latin-1")
                                               .arg(character_name(text, i))
                                               .arg(i));
            }
        }
        return text.toLatin1();
    }
    QStringEncoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QByteArray bytes = utf8.encode(text);
    if (utf8.hasError()) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            const bool paired = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
            if (paired) {
                // Steps over the low half, which would otherwise be taken for an unpaired
                // surrogate.
                ++i;
            } else if (c.isSurrogate()) {
                throw InvalidArgumentError(
                    QStringLiteral("Unpaired surrogate %1 at position %2 cannot be written in UTF-8")
                        .arg(character_name(text, i))
                        .arg(i));
            }
        }
        throw InvalidArgumentError(QStringLiteral("The text cannot be written in UTF-8"));
    }
    return bytes;
}

QString RemoteFileText::first_line_ending(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '\n') return QStringLiteral("\n");
        // A file starting "a\r\nb" gives "\r\n", while "a\rb\n" gives "\r", as only the first
        // break counts.
        if (bytes.at(i) == '\r') {
            return i + 1 < bytes.size() && bytes.at(i + 1) == '\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
        }
    }
    return QStringLiteral("\n");
}

QByteArray RemoteFileText::bytes_for(const QString& document_text) const {
    if (document_text == _baseline) return _bytes;
    QString text = document_text;
    // Must precede encoding: U+2029 is above 0xFF, so Latin-1 would reject every line break.
    text.replace(paragraph_separator, _line_ending);
    return encode(text, _encoding);
}

void RemoteFileText::saved(const QString& document_text, QByteArray bytes) {
    _baseline = document_text;
    _bytes = std::move(bytes);
}

}  // namespace marivelt
