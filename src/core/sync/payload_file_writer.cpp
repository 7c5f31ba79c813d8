/*
 * Serialises a payload into one byte array by recursion. `value` branches on the JSON type and
 * calls itself for members and elements with a deeper indent, while keys and strings pass through
 * `text`. Commas and line breaks are written ahead of each item, so nothing trails the last one,
 * and the output ends without a line break.
 */
#include "core/sync/payload_file_writer.h"

#include <charconv>
#include <string>

namespace marivelt {

namespace {

constexpr int WRITER_INDENT = 2;

// Texts the library writes unchanged between quotes: printable ASCII but '"' and '\'.
bool plain_ascii(const std::string& text) {
    // Each byte of a multi-byte UTF-8 character lies above 0x7e, so one such character sends the
    // whole text to the library. So does 0x7f, which the library escapes in ASCII mode. An empty
    // text counts as plain.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

QByteArray PayloadFileWriter::write(const PayloadJson& payload) {
    QByteArray out;
    // A starting size of 65536 bytes, not a limit.
    out.reserve(1 << 16);
    PayloadFileWriter writer(out);
    writer.value(payload, 0);
    return out;
}

void PayloadFileWriter::newline(int indent) {
    _out.append('\n');
    _out.append(QByteArray(indent, ' '));
}

void PayloadFileWriter::text(const std::string& text) {
    if (!plain_ascii(text)) {
        _out.append(QByteArray::fromStdString(PayloadJson(text).dump(-1, ' ', true)));
        return;
    }
    _out.append('"');
    _out.append(text.data(), static_cast<qsizetype>(text.size()));
    _out.append('"');
}

void PayloadFileWriter::value(const PayloadJson& value, int indent) {
    switch (value.type()) {
        case PayloadJson::value_t::object: {
            // An empty object must leave before the first line break, as the library writes it on
            // one line; empty arrays do the same below.
            if (value.empty()) {
                _out.append("{}");
                return;
            }
            _out.append('{');
            bool first = true;
            for (auto member = value.begin(); member != value.end(); ++member) {
                if (!first) _out.append(',');
                first = false;
                newline(indent + WRITER_INDENT);
                text(member.key());
                _out.append(": ");
                this->value(*member, indent + WRITER_INDENT);
            }
            newline(indent);
            _out.append('}');
            return;
        }
        case PayloadJson::value_t::array: {
            if (value.empty()) {
                _out.append("[]");
                return;
            }
            _out.append('[');
            bool first = true;
            for (const PayloadJson& element : value) {
                if (!first) _out.append(',');
                first = false;
                newline(indent + WRITER_INDENT);
                this->value(element, indent + WRITER_INDENT);
            }
            newline(indent);
            _out.append(']');
            return;
        }
        case PayloadJson::value_t::string:
            text(value.get_ref<const std::string&>());
            return;
        case PayloadJson::value_t::boolean:
            _out.append(value.get<bool>() ? "true" : "false");
            return;
        case PayloadJson::value_t::null:
            _out.append("null");
            return;
        case PayloadJson::value_t::number_integer:
        case PayloadJson::value_t::number_unsigned: {
            // The longest values, -9223372036854775808 and 18446744073709551615, take 20
            // characters each, so the conversion cannot run out of room and its error code needs
            // no check. Unsigned values have their own branch because the largest would turn into
            // -1 if read as signed.
            char digits[24];
            const auto written = value.is_number_unsigned()
                                     ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>())
                                     : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
            _out.append(digits, static_cast<qsizetype>(written.ptr - digits));
            return;
        }
        default:
            // Floats, and whatever else, exactly as the library writes them.
            _out.append(QByteArray::fromStdString(value.dump(-1, ' ', true)));
            return;
    }
}

}  // namespace marivelt
