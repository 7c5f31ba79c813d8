#include "utils/retained_memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace marivelt {

namespace {

// Blocks of this size and more are mapped on their own and unmapped when freed: the
// record lists and file texts of a sync, not the small nodes of its trees.
constexpr int RETAINED_MEMORY_MMAP_THRESHOLD = 4 * 1024 * 1024;

}  // namespace

void limit_retained_memory() {
#ifdef __GLIBC__
    // A fixed threshold also stops glibc from raising it each time such a block is freed.
    mallopt(M_MMAP_THRESHOLD, RETAINED_MEMORY_MMAP_THRESHOLD);
#endif
}

}  // namespace marivelt
