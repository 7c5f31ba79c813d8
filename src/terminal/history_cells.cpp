/*
 * Stores runs of cells in a queue of blocks, counting the runs kept in each. New runs go into the
 * last block, and a block can be reused only once its count falls to zero. An emptied block
 * becomes the single spare, which open_block() tries before allocating. Only the Block records
 * move within the vector, so the pointers store() returned stay valid.
 */
#include "terminal/history_cells.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace marivelt::terminal {

HistoryCells::HistoryCells(HistoryCells&& other) noexcept
    : _blocks(std::exchange(other._blocks, {})), _spare(std::exchange(other._spare, {})) {}

HistoryCells& HistoryCells::operator=(HistoryCells&& other) noexcept {
    if (this != &other) {
        // Block has no destructor, so the blocks held so far must be freed before they are
        // overwritten.
        clear();
        _blocks = std::exchange(other._blocks, {});
        _spare = std::exchange(other._spare, {});
    }
    return *this;
}

const Cell* HistoryCells::store(std::span<const Cell> cells) {
    const auto size = std::uint32_t(cells.size());
    if (_blocks.empty() || _blocks.back().capacity - _blocks.back().used < size) open_block(size);
    Block& block = _blocks.back();
    Cell* at = block.cells + block.used;
    std::memcpy(static_cast<void*>(at), cells.data(), cells.size_bytes());
    block.used += size;
    ++block.runs;
    return at;
}

void HistoryCells::release_oldest() {
    if (_blocks.empty()) return;
    Block& oldest = _blocks.front();
    // Only the count falls; the space in front of the remaining runs stays taken until the block
    // is empty.
    if (oldest.runs > 0) --oldest.runs;
    if (oldest.runs > 0) return;
    if (_blocks.size() == 1) {
        oldest.used = 0;  // nothing is kept: the next runs start the block over
        return;
    }
    // Copied first, because after erase() the reference would no longer name this block.
    const Block emptied = oldest;
    _blocks.erase(_blocks.begin());
    retire(emptied);
}

void HistoryCells::release_newest(std::uint32_t size) {
    if (_blocks.empty()) return;
    Block& newest = _blocks.back();
    newest.used -= std::min(size, newest.used);
    if (newest.runs > 0) --newest.runs;
    if (newest.runs > 0) return;
    // Also reclaims space given back at the front: with two runs of 80, releasing the oldest and
    // then the newest leaves used at 80 until this reset.
    newest.used = 0;
    if (_blocks.size() == 1) return;
    const Block emptied = newest;
    _blocks.pop_back();
    retire(emptied);
}

void HistoryCells::clear() {
    for (Block& block : _blocks) free(block);
    _blocks.clear();
    _blocks.shrink_to_fit();
    free(_spare);
}

std::size_t HistoryCells::reserved_bytes() const {
    std::size_t cells = _spare.capacity;
    for (const Block& block : _blocks) cells += block.capacity;
    return cells * sizeof(Cell);
}

HistoryCells::Block HistoryCells::allocate(std::uint32_t capacity) {
    Block block;
    block.cells = std::allocator<Cell>().allocate(capacity);
    block.capacity = capacity;
    return block;
}

void HistoryCells::free(Block& block) {
    if (block.cells) std::allocator<Cell>().deallocate(block.cells, block.capacity);
    block = {};
}

void HistoryCells::open_block(std::uint32_t capacity) {
    // Retired before the spare is examined, so that the larger of the two is the one considered.
    if (!_blocks.empty() && _blocks.back().runs == 0) {
        // An emptied block too small for the run: the blocks before it hold the oldest runs.
        const Block emptied = _blocks.back();
        _blocks.pop_back();
        retire(emptied);
    }
    if (_spare.cells && _spare.capacity >= capacity) {
        _blocks.push_back(std::exchange(_spare, {}));
    } else {
        _blocks.push_back(allocate(std::max(capacity, BLOCK_CELLS)));
    }
}

void HistoryCells::retire(Block block) {
    block.used = 0;
    block.runs = 0;
    // With a spare of 2048 cells and an emptied block of 5000, the swap keeps the 5000 and frees
    // the 2048.
    if (_spare.cells) {
        // Of two emptied blocks the larger stays, so a run as long as it never needs a new one.
        if (_spare.capacity < block.capacity) std::swap(_spare, block);
        free(block);
    } else {
        _spare = block;
    }
}

}  // namespace marivelt::terminal
