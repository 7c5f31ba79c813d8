#include "utils/retained_memory.h"

// Included first: it defines __GLIBC__ where that allocator is the one in use.
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>

namespace marivelt {

namespace {

// Blocks of this size and more are mapped on their own and unmapped when freed: the file
// texts and downloaded copies of a sync, not the small nodes of its trees.
constexpr int RETAINED_MEMORY_MMAP_THRESHOLD = 4 * 1024 * 1024;

std::atomic<bool> mmap_threshold_fixed{false};

}  // namespace

void limit_retained_memory() {
#ifdef __GLIBC__
    // A threshold set here stays: glibc no longer raises it.
    if (mallopt(M_MMAP_THRESHOLD, RETAINED_MEMORY_MMAP_THRESHOLD) == 1) mmap_threshold_fixed = true;
#endif
}

std::size_t heap_block_threshold() {
    return mmap_threshold_fixed ? static_cast<std::size_t>(RETAINED_MEMORY_MMAP_THRESHOLD) : 0;
}

void return_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace marivelt
