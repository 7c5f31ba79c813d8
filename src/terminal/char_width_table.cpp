#include "terminal/char_width_table.h"

#include "terminal/char_width.h"

#include <algorithm>
#include <array>
#include <span>

namespace marivelt::terminal {

const CharWidthTable& CharWidthTable::instance() {
    static const CharWidthTable table;
    return table;
}

CharWidthTable::CharWidthTable() {
    // Block by block, the ranges are painted onto the block's code points (zero width last, as it wins).
    // Blocks of one width share one of three blocks; mixed ones are kept as they are. Built on first use,
    // on the thread that feeds the terminal: one pass over the ranges and only the memory it keeps.
    constexpr char32_t kBlock = 256;
    const std::span<const CodeRange> kinds[2] = {double_width_ranges(), zero_width_ranges()};
    const std::uint8_t kind_width[2] = {2, 0};
    std::size_t next[2] = {0, 0};

    _blocks.assign(3 * kBlock, 0);  // blocks 0, 1 and 2: every code point that wide
    std::fill(_blocks.begin() + kBlock, _blocks.begin() + 2 * kBlock, 1);
    std::fill(_blocks.begin() + 2 * kBlock, _blocks.end(), 2);
    _block_of.resize(END / kBlock);
    std::array<std::uint8_t, kBlock> block{};
    for (char32_t b = 0; b < END / kBlock; ++b) {
        const char32_t first = b * kBlock;
        const char32_t last = first + kBlock - 1;
        block.fill(1);
        for (int k = 0; k < 2; ++k) {
            const std::span<const CodeRange> ranges = kinds[k];
            while (next[k] < ranges.size() && ranges[next[k]].last < first) ++next[k];
            for (std::size_t r = next[k]; r < ranges.size() && ranges[r].first <= last; ++r) {
                const char32_t from = std::max(ranges[r].first, first) - first;
                const char32_t to = std::min(ranges[r].last, last) - first;
                std::fill(block.begin() + from, block.begin() + to + 1, kind_width[k]);
            }
        }
        if (std::all_of(block.begin(), block.end(), [&](std::uint8_t w) { return w == block[0]; })) {
            _block_of[b] = block[0];
            continue;
        }
        _block_of[b] = std::uint16_t(_blocks.size() / kBlock);
        _blocks.insert(_blocks.end(), block.begin(), block.end());
    }
}

}  // namespace marivelt::terminal
