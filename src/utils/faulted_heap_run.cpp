#include "utils/faulted_heap_run.h"

#include "utils/huge_pages.h"
#include "utils/retained_memory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace marivelt {

namespace {

constexpr std::size_t SHORTEST_RUN = 2 * 1024 * 1024;
constexpr std::size_t MOST_BLOCKS = 64;
// Keeps a block with its header under the mapping threshold, so that it comes from the heap.
constexpr std::size_t HEADER_MARGIN = 64 * 1024;
// Blocks this close together are neighbours in the heap, parted only by a header.
constexpr std::uintptr_t NEIGHBOUR_GAP = 64;

}  // namespace

FaultedHeapRun::FaultedHeapRun(std::size_t bytes) {
    const std::size_t threshold = heap_block_threshold();
    if (threshold <= SHORTEST_RUN || bytes < SHORTEST_RUN) return;
    const std::size_t block = std::min(threshold - HEADER_MARGIN, bytes);
    std::array<std::uintptr_t, MOST_BLOCKS> blocks{};
    std::size_t count = 0;
    // One block more than asked for: the highest stays taken while the run lasts.
    for (std::size_t taken = 0; taken < bytes + block && count < MOST_BLOCKS; taken += block) {
        void* data = std::malloc(block);
        if (!data) break;
        blocks[count++] = reinterpret_cast<std::uintptr_t>(data);
    }
    // Too little memory left for a span below a held block: the list faults its pages in as usual.
    if (count < 2) {
        if (count == 1) std::free(reinterpret_cast<void*>(blocks[0]));
        return;
    }
    std::sort(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(count));
    _held = reinterpret_cast<void*>(blocks[count - 1]);
    // Neighbours are faulted in as one span, so that huge pages may straddle the joins between
    // them. The held block is left unwritten: nothing is carved from it.
    const std::size_t spanned = count - 1;
    std::size_t first = 0;
    for (std::size_t i = 1; i <= spanned; ++i) {
        if (i == spanned || blocks[i] - (blocks[i - 1] + block) > NEIGHBOUR_GAP) {
            void* start = reinterpret_cast<void*>(blocks[first]);
            const std::size_t size = blocks[i - 1] + block - blocks[first];
            advise_huge_pages(start, size);
            populate_pages(start, size);
            first = i;
        }
    }
    // Freed, the blocks below the held one join into the span the next blocks come from.
    for (std::size_t i = 0; i < spanned; ++i) std::free(reinterpret_cast<void*>(blocks[i]));
}

FaultedHeapRun::~FaultedHeapRun() {
    std::free(_held);
}

}  // namespace marivelt
