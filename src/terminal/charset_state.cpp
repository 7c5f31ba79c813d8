/*
 * Maps a character to what the active set shows for it, passing through whatever that set does not
 * replace.
 */
#include "terminal/charset_state.h"

namespace marivelt::terminal {

namespace {

// DEC special graphics for 0x5f..0x7e.
constexpr char16_t kDecGraphics[32] = {0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,
                                       0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,
                                       0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,
                                       0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};

}  // namespace

char32_t CharsetState::translate(char32_t ch) const {
    switch (current()) {
        case '0':
            // The range check keeps the index inside the table's 32 entries: 'q' (0x71) gives 0x71
            // - 0x5f = 18, the horizontal line U+2500.
            if (ch >= 0x5f && ch <= 0x7e) return kDecGraphics[ch - 0x5f];
            return ch;
        case 'A':
            return ch == '#' ? U'\u00A3' : ch;
        default:
            return ch;
    }
}

}  // namespace marivelt::terminal
