/*
 * Copies bytes straight into a string when the conversion through QString would return them
 * unchanged, and converts them otherwise. The check walks the bytes once, taking each multi-byte
 * sequence by its lead byte, which sets the length and the range of the second byte.
 */
#include "core/sync/payload_export/export_text.h"

#include <QString>

#include <cstdint>
#include <cstring>

namespace marivelt::export_text {

namespace {

bool export_text_is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing
// beyond U+10FFFF.
bool export_text_well_formed(const unsigned char* at, const unsigned char* end) {
    while (at < end) {
        // Runs of ASCII eight bytes at a time: most of a vault's text.
        if (end - at >= 8) {
            std::uint64_t word;
            // Copied because `at` may not be aligned for a 64-bit read.
            std::memcpy(&word, at, sizeof(word));
            // A byte outside ASCII has its top bit set, so one mask tests all eight in either byte
            // order.
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        const unsigned char lead = *at;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80;  // bounds of the second byte
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
        } else {
            // Continuation bytes, C0, C1 and F5 to FF cannot begin a sequence.
            return false;
        }
        // Tested before at[1] is read, so a sequence cut short is refused without reading past the
        // end.
        if (static_cast<std::size_t>(end - at) < length) return false;
        // E0 80 80 fails here, as 80 is below A0.
        if (at[1] < low || at[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            if (!export_text_is_continuation(at[i])) return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

bool survives_round_trip(std::string_view bytes) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    // The mark is itself well-formed, so the walk below would let it through.
    if (bytes.size() >= 3 && begin[0] == 0xEF && begin[1] == 0xBB && begin[2] == 0xBF) return false;
    return export_text_well_formed(begin, begin + bytes.size());
}

std::string from_utf8(std::string_view bytes) {
    if (survives_round_trip(bytes)) return std::string(bytes);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

}  // namespace marivelt::export_text
