#include "utils/retained_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace marivelt::testing {
namespace {

// A sanitizer's allocator takes malloc's place: glibc's heap figures say nothing then.
// GCC names the sanitizers with macros, Clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MARIVELT_TEST_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MARIVELT_TEST_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(MARIVELT_TEST_SANITIZER_ALLOCATOR)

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

#endif

}  // namespace
}  // namespace marivelt::testing
