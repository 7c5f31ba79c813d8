#include "core/sync/payload_text/payload_piece_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace marivelt {

namespace {

// The callers bound the nesting before; this only keeps the recursion safe without them.
constexpr std::size_t PIECE_READER_DEEPEST = 64;

// Integers of up to 18 digits fit either kind of the library's integers.
constexpr std::ptrdiff_t PIECE_READER_PLAIN_DIGITS = 18;

bool piece_reader_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool piece_reader_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// One token the library reads itself: a text with escapes or beyond ASCII, a number
// with a fraction, an exponent or many digits. Its own rules decide what it holds.
PayloadJson piece_reader_library_token(const char* begin, const char* end) {
    return PayloadJson::parse(begin, end, nullptr, false);
}

}  // namespace

std::optional<PayloadJson> PayloadPieceReader::read(const char* begin, const char* end) {
    // The library passes over a byte-order mark at the very start, and only there.
    if (end - begin >= 3 && std::memcmp(begin, "\xef\xbb\xbf", 3) == 0) begin += 3;
    PayloadPieceReader reader(begin, end);
    PayloadJson root;
    reader.skip_space();
    if (!reader.value(root, 0)) return std::nullopt;
    reader.skip_space();
    if (reader._at != reader._end) return std::nullopt;
    return root;
}

std::optional<PayloadJson> PayloadPieceReader::read_elements(const char* begin, const char* end) {
    PayloadPieceReader reader(begin, end);
    PayloadJson list = PayloadJson::array();
    auto& elements = *list.get_ptr<PayloadJson::array_t*>();
    for (;;) {
        reader.skip_space();
        elements.emplace_back();
        // The elements sit one level inside the array that holds them.
        if (!reader.value(elements.back(), 1)) return std::nullopt;
        reader.skip_space();
        if (reader._at == reader._end) return list;
        if (*reader._at++ != ',') return std::nullopt;
    }
}

void PayloadPieceReader::skip_space() {
    while (_at != _end && piece_reader_space(*_at)) ++_at;
}

bool PayloadPieceReader::value(PayloadJson& into, std::size_t depth) {
    if (_at == _end) return false;
    switch (*_at) {
        case '{':
            return object(into, depth);
        case '[':
            return array(into, depth);
        case '"': {
            std::string read;
            if (!text(read)) return false;
            into = std::move(read);
            return true;
        }
        case 't':
            into = true;
            return literal("true", 4);
        case 'f':
            into = false;
            return literal("false", 5);
        case 'n':
            into = nullptr;
            return literal("null", 4);
        default:
            return number(into);
    }
}

bool PayloadPieceReader::object(PayloadJson& into, std::size_t depth) {
    if (depth >= PIECE_READER_DEEPEST) return false;
    ++_at;
    into = PayloadJson::object();
    auto& members = *into.get_ptr<PayloadJson::object_t*>();
    if (depth < _names_at_depth.size()) members.reserve(_names_at_depth[depth].size());
    skip_space();
    if (at('}')) {
        ++_at;
        return true;
    }
    for (;;) {
        if (!at('"')) return false;
        std::string name;
        if (!text(name)) return false;
        skip_space();
        if (!at(':')) return false;
        ++_at;
        skip_space();
        members.PayloadJson::object_t::Container::emplace_back(std::move(name), nullptr);
        if (!value(members.back().second, depth + 1)) return false;
        skip_space();
        if (_at == _end) return false;
        const char next = *_at++;
        if (next == '}') break;
        if (next != ',') return false;
        skip_space();
    }
    if (!distinct_names(members, depth)) settle_repeated_names(members);
    return true;
}

bool PayloadPieceReader::array(PayloadJson& into, std::size_t depth) {
    if (depth >= PIECE_READER_DEEPEST) return false;
    ++_at;
    into = PayloadJson::array();
    auto& elements = *into.get_ptr<PayloadJson::array_t*>();
    skip_space();
    if (at(']')) {
        ++_at;
        return true;
    }
    for (;;) {
        elements.emplace_back();
        if (!value(elements.back(), depth + 1)) return false;
        skip_space();
        if (_at == _end) return false;
        const char next = *_at++;
        if (next == ']') return true;
        if (next != ',') return false;
        skip_space();
    }
}

bool PayloadPieceReader::text(std::string& into) {
    const char* const quote = _at++;
    const char* const start = _at;
    while (_at != _end) {
        const auto byte = static_cast<unsigned char>(*_at);
        if (byte == '"') {
            // Built at its size: assigning into an empty text would reserve twice its room.
            into = std::string(start, _at);
            ++_at;
            return true;
        }
        if (byte < 0x20 || byte >= 0x80 || byte == '\\') break;
        ++_at;
    }
    // Escapes, control characters and UTF-8 are the library's to judge: it is given the
    // whole token, found as the depth check finds a text's end.
    while (_at != _end) {
        const char c = *_at++;
        if (c == '"') {
            PayloadJson read = piece_reader_library_token(quote, _at);
            if (!read.is_string()) return false;
            into = std::move(read.get_ref<std::string&>());
            return true;
        }
        if (c == '\\') {
            if (_at == _end) return false;
            ++_at;
        }
    }
    return false;
}

bool PayloadPieceReader::number(PayloadJson& into) {
    const char* const start = _at;
    while (_at != _end && piece_reader_number_byte(*_at)) ++_at;
    // A valid text never holds two numbers side by side, so the run is one token.
    const bool negative = *start == '-';
    const char* const digits = start + (negative ? 1 : 0);
    const std::ptrdiff_t count = _at - digits;
    const bool plain = count > 0 && count <= PIECE_READER_PLAIN_DIGITS && (count == 1 || *digits != '0') &&
                       std::all_of(digits, _at, [](char c) { return c >= '0' && c <= '9'; });
    if (!plain) {
        if (_at == start) return false;
        into = piece_reader_library_token(start, _at);
        return into.is_number();
    }
    std::uint64_t magnitude = 0;
    for (const char* digit = digits; digit != _at; ++digit)
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*digit - '0');
    // As the library: unsigned unless signed, so "-0" is a signed zero.
    if (negative) {
        into = -static_cast<std::int64_t>(magnitude);
    } else {
        into = magnitude;
    }
    return true;
}

bool PayloadPieceReader::literal(const char* word, std::size_t length) {
    if (static_cast<std::size_t>(_end - _at) < length || std::memcmp(_at, word, length) != 0) return false;
    _at += length;
    return true;
}

bool PayloadPieceReader::distinct_names(const PayloadJson::object_t& members, std::size_t depth) {
    if (depth >= _names_at_depth.size()) _names_at_depth.resize(depth + 1);
    std::vector<std::string>& known = _names_at_depth[depth];
    // Records of one list carry the same names in the same order: one comparison each.
    if (known.size() == members.size() &&
        std::equal(members.begin(), members.end(), known.begin(),
                   [](const auto& member, const std::string& name) { return member.first == name; }))
        return true;
    std::vector<std::string_view> names;
    names.reserve(members.size());
    for (const auto& member : members) names.emplace_back(member.first);
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return false;
    known.clear();
    for (const auto& member : members) known.push_back(member.first);
    return true;
}

void PayloadPieceReader::settle_repeated_names(PayloadJson::object_t& members) {
    PayloadJson::object_t settled;
    for (auto& member : members) {
        const auto earlier = settled.find(member.first);
        if (earlier == settled.end()) {
            settled.PayloadJson::object_t::Container::emplace_back(member.first, std::move(member.second));
        } else {
            earlier->second = std::move(member.second);
        }
    }
    members = std::move(settled);
}

}  // namespace marivelt
