#include "utils/retained_memory.h"

#include "support/glibc_heap_figures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace marivelt::testing {
namespace {

#if MARIVELT_TEST_GLIBC_HEAP

void* retained_memory_touched(std::size_t size) {
    auto* block = static_cast<volatile char*>(std::malloc(size));
    if (!block) throw std::bad_alloc();
    for (std::size_t at = 0; at < size; at += 4096) block[at] = 1;
    return const_cast<char*>(block);
}

// Once a text of tens of megabytes was freed, the next large blocks are still mapped on
// their own (and so go back to the system when freed), not taken from a heap.
TEST(RetainedMemoryTest, AFreedLargeBlockLeavesTheNextOnesMappedOnTheirOwn) {
    limit_retained_memory();
    constexpr std::size_t MIB = 1024 * 1024;
    std::free(retained_memory_touched(24 * MIB));
    const std::size_t mapped_before = mallinfo2().hblkhd;
    void* next = retained_memory_touched(8 * MIB);
    const std::size_t mapped_with_it = mallinfo2().hblkhd;
    std::free(next);
    EXPECT_GE(mapped_with_it, mapped_before + 8 * MIB);
    EXPECT_LT(mallinfo2().hblkhd, mapped_with_it);
}

// The process's resident anonymous memory, in bytes.
std::size_t retained_memory_anonymous() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string key;
    std::size_t kb = 0;
    while (rollup >> key) {
        if (key == "Anonymous:") {
            rollup >> kb;
            return kb * 1024;
        }
    }
    return 0;
}

// Blocks freed between blocks still in use stay resident in the heap until its free memory is handed back.
TEST(RetainedMemoryTest, FreeMemoryBetweenLiveBlocksGoesBackToTheSystem) {
    limit_retained_memory();
    constexpr std::size_t BLOCK = 64 * 1024;
    constexpr int BLOCKS = 320;  // 20 MiB
    std::vector<void*> freed;
    std::vector<void*> kept;
    freed.reserve(BLOCKS);
    kept.reserve(BLOCKS);
    for (int i = 0; i < BLOCKS; ++i) {
        freed.push_back(retained_memory_touched(BLOCK));
        kept.push_back(retained_memory_touched(64));
    }
    for (void* block : freed) std::free(block);
    const std::size_t with_free_blocks = retained_memory_anonymous();
    return_free_memory();
    const std::size_t after = retained_memory_anonymous();
    for (void* block : kept) std::free(block);
    ASSERT_GT(with_free_blocks, std::size_t(BLOCKS) * BLOCK);
    EXPECT_LT(after, with_free_blocks - std::size_t(BLOCKS) * BLOCK / 2);
}

#endif

}  // namespace
}  // namespace marivelt::testing
