#include "utils/huge_pages.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace marivelt {

namespace {

constexpr std::uintptr_t SMALL_PAGE = 4096;
constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;

}  // namespace

void advise_huge_pages(void* data, std::size_t size) {
#ifdef __linux__
    if (!data || size < HUGE_PAGE) return;
    // Only whole pages inside the block: the pages at its ends may hold other allocations.
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + SMALL_PAGE - 1) & ~(SMALL_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(SMALL_PAGE - 1);
    // A hint only: where the system refuses it, the block keeps its usual pages.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void populate_pages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (!data || size < HUGE_PAGE) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(SMALL_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size + SMALL_PAGE - 1) & ~(SMALL_PAGE - 1);
    // Writable faults without a write: neighbours sharing the end pages keep their bytes.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace marivelt
