#include "terminal/char_width_table.h"

#include "terminal/char_width.h"

#include <algorithm>
#include <array>

namespace marivelt::terminal {

const CharWidthTable& CharWidthTable::instance() {
    static const CharWidthTable table;
    return table;
}

CharWidthTable::CharWidthTable() {
    constexpr std::size_t kBlock = 256;
    _block_of.resize(END / kBlock);
    std::array<std::uint8_t, kBlock> block{};
    for (std::size_t b = 0; b < _block_of.size(); ++b) {
        for (std::size_t i = 0; i < kBlock; ++i)
            block[i] = std::uint8_t(char_width_from_ranges(char32_t(b * kBlock + i)));
        // Most blocks are all narrow or all wide: equal blocks are kept once.
        std::size_t found = _blocks.size() / kBlock;
        for (std::size_t k = 0; k < _blocks.size() / kBlock; ++k) {
            if (std::equal(block.begin(), block.end(), _blocks.begin() + std::ptrdiff_t(k * kBlock))) {
                found = k;
                break;
            }
        }
        if (found == _blocks.size() / kBlock) _blocks.insert(_blocks.end(), block.begin(), block.end());
        _block_of[b] = std::uint16_t(found);
    }
}

}  // namespace marivelt::terminal
