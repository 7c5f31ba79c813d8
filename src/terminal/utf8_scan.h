#pragma once

#include <cstdint>
#include <cstring>

// Scanning of UTF-8 input in the parser's ground state. Inline, as they run on every byte of
// printable output.
namespace marivelt::terminal::utf8_scan {

// Past the printable ASCII (0x20 to 0x7e) at `p`: eight bytes at a time while a whole word is printable.
inline const unsigned char* skip_printable_ascii(const unsigned char* p, const unsigned char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;  // a byte under 0x20
        const std::uint64_t del_or_above = ((word + kOnes) | word) & kHighs;       // a byte over 0x7e
        if (below_space | del_or_above) break;
        p += 8;
    }
    while (p < end && *p >= 0x20 && *p < 0x7f) ++p;
    return p;
}

// The code point of the well-formed UTF-8 sequence of two to four bytes at `p`, its length in `size`; 0
// when the sequence is ill-formed or does not end before `end`. The limits on each byte are those of the
// byte-by-byte decoder (no overlong forms, no surrogates, nothing above U+10FFFF).
inline char32_t decode_sequence(const unsigned char* p, const unsigned char* end, int& size) {
    const unsigned char lead = *p;
    const auto in = [](unsigned char b, unsigned char lower, unsigned char upper) { return b >= lower && b <= upper; };
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (end - p < 2 || !in(p[1], 0x80, 0xBF)) return 0;
        size = 2;
        return char32_t(lead & 0x1F) << 6 | (p[1] & 0x3F);
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (end - p < 3) return 0;
        if (!in(p[1], lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) || !in(p[2], 0x80, 0xBF)) return 0;
        size = 3;
        return char32_t(lead & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (end - p < 4) return 0;
        if (!in(p[1], lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF)) return 0;
        if (!in(p[2], 0x80, 0xBF) || !in(p[3], 0x80, 0xBF)) return 0;
        size = 4;
        return char32_t(lead & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    }
    return 0;
}

}  // namespace marivelt::terminal::utf8_scan
