#pragma once

#include "terminal/cell.h"

#include <cstdint>
#include <span>
#include <vector>

namespace marivelt::terminal {

// The cells of a history's lines, packed one run after another in large blocks that are used first in,
// first out, as lines enter a history at its end and leave it at its front. A line kept this way costs the
// cells it holds and no reserve, and a full history that keeps turning over fills the block its oldest
// lines emptied instead of asking for memory. Runs never move while they are kept.
class HistoryCells {
public:
    // Cells of a block; a longer run gets a block of its own size.
    static constexpr std::uint32_t BLOCK_CELLS = 2048;

    HistoryCells() = default;
    HistoryCells(const HistoryCells&) = delete;
    HistoryCells& operator=(const HistoryCells&) = delete;
    HistoryCells(HistoryCells&& other) noexcept;
    HistoryCells& operator=(HistoryCells&& other) noexcept;
    ~HistoryCells() { clear(); }

    // Copies `cells` (at least one) after the newest run; returns where the copy lies.
    const Cell* store(std::span<const Cell> cells);
    // Gives back the oldest run kept.
    void release_oldest();
    // Gives back the newest run kept, `size` cells long.
    void release_newest(std::uint32_t size);
    // Gives back every run and all the memory.
    void clear();

    // Memory held for cells, the spare block included.
    std::size_t reserved_bytes() const;

private:
    struct Block {
        Cell* cells = nullptr;
        std::uint32_t capacity = 0;
        std::uint32_t used = 0;  // cells from the start taken by runs, kept or given back
        std::uint32_t runs = 0;  // runs kept
    };
    static Block allocate(std::uint32_t capacity);
    static void free(Block& block);
    // Takes a block of at least `capacity` cells for the next runs: the spare when it is big enough.
    void open_block(std::uint32_t capacity);
    // Keeps an emptied block as the spare, or frees it when there is one already.
    void retire(Block block);

    std::vector<Block> _blocks;  // oldest first; runs go into the last
    Block _spare;
};

}  // namespace marivelt::terminal
