/*
 * Finds where the text of a JSON object can be divided, in one forward pass that builds no values
 * except for keys needing decoding. PayloadLayout::scan() drives a scanner whose helpers share one
 * cursor, _at: a helper starts where the last one stopped, and a false from it ends the scan with
 * nullopt. The recorded offsets count from the start of the bytes, so they hold only for that same
 * text. Repeated keys are looked for after the pass, once the members are known.
 */
#include "core/sync/payload_text/payload_layout.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace marivelt {

namespace {

// What the scan stops at outside strings; every other byte is passed over.
enum PayloadLayoutByte : unsigned char { LAYOUT_PLAIN = 0, LAYOUT_QUOTE, LAYOUT_OPEN, LAYOUT_CLOSE, LAYOUT_COMMA };

// Entries not set below stay zero, which is LAYOUT_PLAIN. A colon is plain too, since neither
// depth nor element borders depend on it.
constexpr std::array<unsigned char, 256> PAYLOAD_LAYOUT_BYTES = [] {
    std::array<unsigned char, 256> kinds{};
    kinds['"'] = LAYOUT_QUOTE;
    kinds['{'] = LAYOUT_OPEN;
    kinds['['] = LAYOUT_OPEN;
    kinds['}'] = LAYOUT_CLOSE;
    kinds[']'] = LAYOUT_CLOSE;
    kinds[','] = LAYOUT_COMMA;
    return kinds;
}();

bool layout_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Strings, escapes and brackets are told apart as json_reader::check_depth tells them,
// so on any text that turns out valid the depths seen are the ones it would count.
class PayloadLayoutScanner {
public:
    // Keeps pointers into `bytes`, so the array has to outlive the scanner and stay unchanged.
    PayloadLayoutScanner(const QByteArray& bytes, int max_depth)
        : _begin(bytes.constData()), _at(_begin), _end(_begin + bytes.size()), _max_depth(max_depth) {}

    bool scan(std::vector<PayloadLayout::Member>& members) {
        skip_space();
        // The top-level object itself counts as depth 1, so a limit below 1 refuses it.
        if (_at == _end || *_at != '{' || _max_depth < 1) return false;
        ++_at;
        skip_space();
        if (_at != _end && *_at == '}') {
            ++_at;
        } else {
            // A comma has to be followed by another key: {"a":1,} fails in key(), which meets '}'
            // where it needs a quote.
            for (;;) {
                PayloadLayout::Member member;
                if (!key(member.key)) return false;
                skip_space();
                if (_at == _end || *_at != ':') return false;
                ++_at;
                skip_space();
                if (!value(member)) return false;
                members.push_back(std::move(member));
                skip_space();
                if (_at == _end) return false;
                const char next = *_at++;
                if (next == '}') break;
                if (next != ',') return false;
                skip_space();
            }
        }
        skip_space();
        return _at == _end;
    }

private:
    qsizetype offset() const { return _at - _begin; }

    void skip_space() {
        while (_at != _end && layout_space(*_at)) ++_at;
    }

    // At the opening quote; false when the text ends inside the string.
    bool skip_string() {
        ++_at;
        for (;;) {
            while (_at != _end && *_at != '"' && *_at != '\\') ++_at;
            if (_at == _end) return false;
            if (*_at++ == '"') return true;
            if (_at == _end) return false;
            ++_at;
        }
    }

    bool key(std::string& decoded) {
        if (_at == _end || *_at != '"') return false;
        const char* const start = _at;
        if (!skip_string()) return false;
        const std::string_view quoted(start, static_cast<std::size_t>(_at - start));
        const std::string_view inner = quoted.substr(1, quoted.size() - 2);
        // Printable ASCII without a backslash decodes to itself, so the parser is not needed. An
        // inner quote cannot occur, because skip_string() would have stopped there.
        if (std::all_of(inner.begin(), inner.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '\\'; })) {
            decoded.assign(inner);
            return true;
        }
        try {
            const auto parsed = nlohmann::ordered_json::parse(quoted.begin(), quoted.end());
            if (!parsed.is_string()) return false;
            decoded = parsed.get<std::string>();
            return true;
        } catch (const nlohmann::ordered_json::exception&) {
            return false;
        }
    }

    bool value(PayloadLayout::Member& member) {
        if (_at == _end) return false;
        member.value_begin = offset();
        const char first = *_at;
        bool ended = false;
        if (first == '[') {
            // The value lies inside the top-level object, so its bracket is at depth 2.
            ended = skip_nested(2, &member.separators);
            // Two separators are just the brackets, which leaves no element or a single one: [ ]
            // is marked empty, [7] is not.
            if (ended && member.separators.size() == 2) {
                const char* const inside = _begin + member.separators[0] + 1;
                member.empty_array = std::all_of(inside, _begin + member.separators[1], layout_space);
            }
        } else if (first == '{') {
            // No separators are collected, so is_array() stays false for an object.
            ended = skip_nested(2, nullptr);
        } else if (first == '"') {
            ended = skip_string();
        } else {
            while (_at != _end && !layout_space(*_at) && *_at != ',' && *_at != '}' && *_at != ']') ++_at;
            // At least one byte must have been passed, otherwise {"a":} would count as having a
            // value. The token itself is not checked: tru gets through here.
            ended = offset() > member.value_begin;
        }
        member.value_end = offset();
        return ended;
    }

    // At an opening bracket that nests `depth` deep; past its closing bracket after.
    // Commas directly inside it go to `separators`, with the brackets themselves.
    bool skip_nested(int depth, std::vector<qsizetype>* separators) {
        if (depth > _max_depth) return false;
        // Only the outer pair is compared in kind. Brackets further in are merely counted, so a
        // mismatch among them is left to the parse.
        const bool array = *_at == '[';
        if (separators) separators->push_back(offset());
        ++_at;
        // Depth of the innermost open bracket. Where it equals `depth`, a comma separates this
        // array's own elements: [1,[2,3],4] at offset 0 gives separators 0, 2, 8 and 10, without
        // the comma at 5.
        int nested = depth;
        while (_at != _end) {
            // Most bytes are indentation, names and plain values: passed over without
            // the dispatch below.
            if (PAYLOAD_LAYOUT_BYTES[static_cast<unsigned char>(*_at)] == LAYOUT_PLAIN) {
                ++_at;
                continue;
            }
            switch (PAYLOAD_LAYOUT_BYTES[static_cast<unsigned char>(*_at)]) {
                case LAYOUT_PLAIN:
                    break;
                case LAYOUT_QUOTE:
                    if (!skip_string()) return false;
                    // skip_string() already stands past the closing quote; the step at the loop's
                    // end would lose the byte after it.
                    continue;
                case LAYOUT_OPEN:
                    if (++nested > _max_depth) return false;
                    break;
                case LAYOUT_CLOSE:
                    if (nested == depth) {
                        if (array != (*_at == ']')) return false;
                        if (separators) separators->push_back(offset());
                        ++_at;
                        return true;
                    }
                    --nested;
                    break;
                case LAYOUT_COMMA:
                    if (nested == depth && separators) separators->push_back(offset());
                    break;
            }
            ++_at;
        }
        // The text ended before the closing bracket.
        return false;
    }

    const char* const _begin;
    // The next byte to read, or _end when none is left.
    const char* _at;
    const char* const _end;
    const int _max_depth;
};

}  // namespace

std::optional<PayloadLayout> PayloadLayout::scan(const QByteArray& bytes, int max_depth) {
    PayloadLayout layout;
    PayloadLayoutScanner scanner(bytes, max_depth);
    if (!scanner.scan(layout._members)) return std::nullopt;
    // Views are sorted in place of the members, which keeps _members in text order. They point
    // into layout._members, so that vector must not change while they are in use.
    std::vector<std::string_view> keys;
    keys.reserve(layout._members.size());
    for (const Member& member : layout._members) keys.emplace_back(member.key);
    std::sort(keys.begin(), keys.end());
    // Sorting has put equal keys side by side, so comparing neighbours finds a repeat.
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return std::nullopt;
    return layout;
}

}  // namespace marivelt
