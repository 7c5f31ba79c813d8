#pragma once

#include <cstdint>
#include <vector>

namespace marivelt::terminal {

// Widths of the code points below END in two stages (a block index per 256 code
// points, then the shared blocks), so a lookup is two loads instead of a search
// of the range tables. Built once from the range tables of char_width.h.
class CharWidthTable {
public:
    static constexpr char32_t END = 0x40000;  // planes 0 to 3: every wide and nearly every zero-width character

    static const CharWidthTable& instance();

    // Columns of `cp`; `cp` must be below END.
    int width(char32_t cp) const { return _blocks[std::size_t(_block_of[cp >> 8]) << 8 | (cp & 0xff)]; }

private:
    CharWidthTable();

    std::vector<std::uint16_t> _block_of;
    std::vector<std::uint8_t> _blocks;
};

}  // namespace marivelt::terminal
