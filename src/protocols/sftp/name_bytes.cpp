/*
 * Converts file names between bytes and text so that the bytes survive the round trip. Decoding
 * walks the bytes one UTF-8 sequence at a time and maps a byte that fits none to a lone surrogate;
 * encoding turns those surrogates back into single bytes and the text between them into UTF-8. The
 * local variants try the system's encoding first.
 */
#include "protocols/sftp/name_bytes.h"

#include <QFile>

namespace marivelt {

namespace {

constexpr char16_t raw_base = 0xDC00;

// Starts at 0x80 because bytes below that are ASCII and decode by themselves.
bool is_raw_byte(QChar c) {
    return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF;
}

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `at`, or 0.
int sequence_length(const QByteArray& bytes, qsizetype at, char32_t* code) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        // A continuation byte cannot lead, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
        // upwards would pass U+10FFFF.
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (int i = 1; i < length; ++i) {
        if (!continuation(byte(at + i))) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    // ED B2 80 would give U+DC80, the mark of the raw byte 0x80, and encode back to one byte
    // instead of three. Refused here, its bytes are marked one by one.
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF) return 0;
    *code = value;
    return length;
}

}  // namespace

QString NameBytes::decode(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t code = 0;
        const int length = sequence_length(bytes, at, &code);
        if (length == 0) {
            text += QChar(static_cast<char16_t>(raw_base + static_cast<unsigned char>(bytes.at(at))));
            // Steps over one byte only, since a valid sequence may begin right after it.
            ++at;
            continue;
        }
        text += QString::fromUcs4(&code, 1);
        at += length;
    }
    return text;
}

QByteArray NameBytes::encode(const QString& text) {
    if (!holds_raw_bytes(text)) return text.toUtf8();
    QByteArray bytes;
    qsizetype run = 0;  // start of the text not written yet
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!is_raw_byte(text.at(i))) continue;
        // Writes the ordinary text before the mark in one piece, so that surrogate pairs are
        // encoded whole.
        bytes += QStringView(text).mid(run, i - run).toUtf8();
        bytes += static_cast<char>(text.at(i).unicode() - raw_base);
        run = i + 1;
    }
    bytes += QStringView(text).mid(run).toUtf8();
    return bytes;
}

QString NameBytes::display(const QString& text) {
    if (!holds_raw_bytes(text)) return text;
    QString shown;
    for (const QChar c : text) {
        if (is_raw_byte(c)) {
            shown += "\\x" + QString::number(c.unicode() - raw_base, 16).toUpper();
        } else {
            shown += c;
        }
    }
    return shown;
}

QString NameBytes::decode_local(const QByteArray& bytes) {
    QString text = QFile::decodeName(bytes);
    // Accepted only if it encodes back to the same bytes; otherwise the path would name another
    // file.
    if (QFile::encodeName(text) == bytes) return text;
    return decode(bytes);
}

QByteArray NameBytes::encode_local(const QString& text) {
    return holds_raw_bytes(text) ? encode(text) : QFile::encodeName(text);
}

bool NameBytes::holds_raw_bytes(const QString& text) {
    for (const QChar c : text) {
        if (is_raw_byte(c)) return true;
    }
    return false;
}

}  // namespace marivelt
