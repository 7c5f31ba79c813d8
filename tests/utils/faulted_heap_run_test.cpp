#include "utils/faulted_heap_run.h"

#include "utils/retained_memory.h"

#include "support/glibc_heap_figures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#endif

namespace marivelt::testing {
namespace {

#if MARIVELT_TEST_GLIBC_HEAP

constexpr std::size_t MIB = 1024 * 1024;

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Whether this kernel faults pages in on request (Linux 5.14 on).
bool kernel_populates() {
#ifdef MADV_POPULATE_WRITE
    void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool populated = madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(probe, 4096);
    return populated;
#else
    return false;
#endif
}

// The small blocks allocated during a run come from the span it grew, one after the other, already
// faulted in, and keep what is written to them; once the run has ended and they are freed, the heap
// goes back to the size it had: the run keeps nothing of the span.
TEST(FaultedHeapRunTest, SmallBlocksComeFromTheFaultedSpanWhichGoesBackOnceFreed) {
    limit_retained_memory();
    ASSERT_GT(heap_block_threshold(), 0u);
    malloc_trim(0);
    const std::size_t heap_before = mallinfo2().arena;
    constexpr std::size_t BLOCK = 96;
    constexpr std::size_t COUNT = 200000;  // about 21 MiB with the headers
    std::vector<char*> blocks;
    blocks.reserve(COUNT);
    std::size_t heap_in_run = 0;
    long faults_filling = 0;
    {
        const FaultedHeapRun run(COUNT * (BLOCK + 16));
        heap_in_run = mallinfo2().arena;
        const long faults_before = minor_faults();
        for (std::size_t i = 0; i < COUNT; ++i) {
            blocks.push_back(static_cast<char*>(std::malloc(BLOCK)));
            ASSERT_NE(blocks.back(), nullptr);
            std::memset(blocks.back(), static_cast<int>(i % 251), BLOCK);
        }
        faults_filling = minor_faults() - faults_before;
    }
    // Taken from the span the run grew: the heap grew no further, and most blocks follow the one before.
    EXPECT_GE(heap_in_run, heap_before + 20 * MIB);
    EXPECT_LE(mallinfo2().arena, heap_in_run);
    std::size_t followers = 0;
    for (std::size_t i = 1; i < COUNT; ++i) {
        const auto gap = reinterpret_cast<std::uintptr_t>(blocks[i]) - reinterpret_cast<std::uintptr_t>(blocks[i - 1]);
        followers += gap == BLOCK + 16 ? 1 : 0;
    }
    EXPECT_GT(followers, COUNT * 9 / 10);
    // Filling them faulted in next to none of their 5,000 pages one by one.
    if (kernel_populates()) {
        EXPECT_LT(faults_filling, 500);
    }
    for (std::size_t i = 0; i < COUNT; ++i) {
        ASSERT_EQ(blocks[i][0], static_cast<char>(i % 251));
        ASSERT_EQ(blocks[i][BLOCK - 1], static_cast<char>(i % 251));
    }
    // Freed small blocks wait in the allocator's caches until a larger free gathers them; the trim
    // gathers them at once, and can shrink the heap only if the run holds nothing of the span.
    for (char* block : blocks) std::free(block);
    malloc_trim(0);
    EXPECT_LT(mallinfo2().arena, heap_before + 2 * MIB);
}

// A run shorter than a huge page leaves the heap as it is: such a list fits the memory it holds.
TEST(FaultedHeapRunTest, AShortRunLeavesTheHeapAlone) {
    limit_retained_memory();
    malloc_trim(0);
    const std::size_t heap_before = mallinfo2().arena;
    const FaultedHeapRun run(MIB);
    EXPECT_LT(mallinfo2().arena, heap_before + MIB / 2);
}

#endif

}  // namespace
}  // namespace marivelt::testing

// A process of its own: the allocator's threshold it fixes and the heap it leaves would weigh on
// the other tests.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
