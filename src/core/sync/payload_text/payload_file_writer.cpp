/*
 * Turns a payload into indented JSON text by walking its values and appending bytes to one growing
 * buffer, either for the whole payload or for the stretch between two cuts. A writer serves a
 * single call and borrows that call's byte array. value() and elements() call each other to
 * descend, and part() enters that recursion from the middle of an array. The append helpers under
 * them share _data, _size and _capacity. While writing, the array is longer than the text, so it
 * has to be trimmed to _size before it is returned.
 */
#include "core/sync/payload_text/payload_file_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace marivelt {

namespace {

constexpr int WRITER_INDENT = 2;
constexpr qsizetype WRITER_FIRST_CAPACITY = qsizetype(1) << 16;

// Texts the library writes unchanged between quotes: printable ASCII but '"' and '\'.
bool plain_ascii(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

QByteArray PayloadFileWriter::write(const PayloadJson& payload) {
    QByteArray out;
    PayloadFileWriter writer(out);
    writer.value(payload, 0);
    writer.finish();
    return out;
}

QByteArray PayloadFileWriter::write_part(const PayloadJson& payload, std::optional<Cut> from, std::optional<Cut> to,
                                         qsizetype expected_size) {
    QByteArray out;
    PayloadFileWriter writer(out);
    // Zero means no estimate, and the first append then takes WRITER_FIRST_CAPACITY. An estimate
    // that is too low only costs a further growth.
    if (expected_size > 0) writer.reserve_more(expected_size);
    writer.part(payload, from, to);
    // Not squeezed: a part lives only until it is copied into the whole text.
    out.resize(writer._size);
    return out;
}

// Has to run before anything is stored at _data + _size. It may move the buffer, so a pointer
// taken from _data earlier is stale afterwards. With 65536 bytes full and one more wanted, the
// capacity becomes 131072.
void PayloadFileWriter::reserve_more(qsizetype count) {
    if (_size + count <= _capacity) return;
    // Doubling: a payload of many megabytes is copied a few times, not once per append.
    _capacity = std::max({_capacity * 2, _size + count, WRITER_FIRST_CAPACITY});
    // The array's length is set to the capacity, not to the text's length. The bytes already
    // written are kept, and _data is fetched again because the storage may have moved.
    _out.resize(_capacity);
    _data = _out.data();
}

void PayloadFileWriter::finish() {
    // Drops the unwritten tail, then gives back the spare memory that doubling left. Nothing may
    // be appended after this, since _data and _capacity still describe the larger buffer.
    _out.resize(_size);
    _out.squeeze();
}

void PayloadFileWriter::put(const char* bytes, qsizetype count) {
    reserve_more(count);
    std::memcpy(_data + _size, bytes, static_cast<std::size_t>(count));
    _size += count;
}

void PayloadFileWriter::put(char byte) {
    reserve_more(1);
    _data[_size++] = byte;
}

void PayloadFileWriter::newline(int indent) {
    reserve_more(1 + indent);
    _data[_size] = '\n';
    std::memset(_data + _size + 1, ' ', static_cast<std::size_t>(indent));
    _size += 1 + indent;
}

void PayloadFileWriter::quoted(const std::string& plain) {
    const auto count = static_cast<qsizetype>(plain.size());
    reserve_more(count + 2);
    _data[_size] = '"';
    std::memcpy(_data + _size + 1, plain.data(), plain.size());
    _data[_size + 1 + count] = '"';
    _size += count + 2;
}

void PayloadFileWriter::key(const std::string& key) {
    if (plain_ascii(key)) {
        quoted(key);
        return;
    }
    // The dump brings its own quotes, so none are put here. It throws on invalid UTF-8, and that
    // exception leaves through write() or write_part().
    const std::string escaped = PayloadJson(key).dump(-1, ' ', true);
    put(escaped.data(), static_cast<qsizetype>(escaped.size()));
}

void PayloadFileWriter::text(const PayloadJson& value) {
    const std::string& text = value.get_ref<const std::string&>();
    if (plain_ascii(text)) {
        quoted(text);
        return;
    }
    const std::string escaped = value.dump(-1, ' ', true);
    put(escaped.data(), static_cast<qsizetype>(escaped.size()));
}

// Starts at the current position: the caller has already put any separator, newline or key.
// `indent` is that of the line the value starts on, to which its closing bracket returns.
void PayloadFileWriter::value(const PayloadJson& value, int indent) {
    switch (value.type()) {
        case PayloadJson::value_t::object: {
            if (value.empty()) {
                put("{}", 2);
                return;
            }
            put('{');
            bool first = true;
            for (auto member = value.begin(); member != value.end(); ++member) {
                if (!first) put(',');
                first = false;
                newline(indent + WRITER_INDENT);
                key(member.key());
                put(": ", 2);
                // The parameter `value` hides the method of the same name, hence `this->`.
                this->value(*member, indent + WRITER_INDENT);
            }
            newline(indent);
            put('}');
            return;
        }
        case PayloadJson::value_t::array: {
            if (value.empty()) {
                put("[]", 2);
                return;
            }
            put('[');
            elements(value, 0, value.size(), indent);
            newline(indent);
            put(']');
            return;
        }
        case PayloadJson::value_t::string:
            text(value);
            return;
        case PayloadJson::value_t::boolean:
            if (value.get<bool>()) {
                put("true", 4);
            } else {
                put("false", 5);
            }
            return;
        case PayloadJson::value_t::null:
            put("null", 4);
            return;
        case PayloadJson::value_t::number_integer:
        case PayloadJson::value_t::number_unsigned: {
            // The longest 64-bit integers take 20 characters, such as -9223372036854775808, so
            // to_chars cannot run out of room and its error code is not looked at.
            reserve_more(24);
            char* const start = _data + _size;
            // Unsigned values are read as such because those above 9223372036854775807 do not fit
            // the signed type.
            const auto written = value.is_number_unsigned()
                                     ? std::to_chars(start, start + 24, value.get<std::uint64_t>())
                                     : std::to_chars(start, start + 24, value.get<std::int64_t>());
            _size += written.ptr - start;
            return;
        }
        default: {
            // Floats, and whatever else, exactly as the library writes them.
            const std::string written = value.dump(-1, ' ', true);
            put(written.data(), static_cast<qsizetype>(written.size()));
            return;
        }
    }
}

void PayloadFileWriter::elements(const PayloadJson& array, std::size_t begin, std::size_t end, int indent) {
    const auto& list = array.get_ref<const PayloadJson::array_t&>();
    for (std::size_t at = begin; at < end; ++at) {
        // Compared with 0, not with `begin`: a run that starts at element 3 opens with the comma
        // that the run before it left out.
        if (at > 0) put(',');
        newline(indent + WRITER_INDENT);
        value(list[at], indent + WRITER_INDENT);
    }
}

// The object case of value() at indent 0, from and to the cuts: the separator before an
// element belongs to the part that writes the element.
void PayloadFileWriter::part(const PayloadJson& payload, std::optional<Cut> from, std::optional<Cut> to) {
    const auto& members = payload.get_ref<const PayloadJson::object_t&>();
    // Only the part without `from` opens the object. For {"a": [1, 2, 3]} cut at member 0, element
    // 1, the first part ends after the 1; the second starts with the comma before the 2 and closes
    // both brackets.
    if (!from) {
        if (members.empty()) {
            put("{}", 2);
            return;
        }
        put('{');
    }
    const std::size_t first = from ? from->member : 0;
    // The subtraction cannot wrap: an empty object has returned above, and a `from` names an
    // existing member.
    const std::size_t last = to ? to->member : members.size() - 1;
    for (std::size_t at = first; at <= last; ++at) {
        const auto& [name, member] = *(members.begin() + static_cast<std::ptrdiff_t>(at));
        const bool ends_here = to && at == to->member;
        const std::size_t end = ends_here ? to->element : member.size();
        // The key and the '[' are in an earlier part. When `to` lies in the same array, the
        // elements run from one cut to the other and neither bracket is written.
        if (from && at == from->member) {
            elements(member, from->element, end, WRITER_INDENT);
        } else {
            if (at > 0) put(',');
            newline(WRITER_INDENT);
            key(name);
            put(": ", 2);
            // value() writes an uncut member with its own brackets, so the closing step below is
            // skipped.
            if (!ends_here) {
                value(member, WRITER_INDENT);
                continue;
            }
            put('[');
            elements(member, 0, end, WRITER_INDENT);
        }
        // An array that `to` cuts stays open here; the part that reaches its last element closes
        // it.
        if (!ends_here) {
            newline(WRITER_INDENT);
            put(']');
        }
    }
    if (!to) {
        newline(0);
        put('}');
    }
}

}  // namespace marivelt
