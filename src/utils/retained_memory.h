#pragma once

#include <cstddef>

namespace marivelt {

// Lets the allocator hand large freed blocks back to the system at once. glibc raises
// its mapping threshold each time a mapped block is freed, and after the first sync the
// file texts and downloaded copies of tens of megabytes then come from the worker
// threads' heaps, which keep them once freed and fragment around them: the next run's
// peak stacks on what the last one left. Called first in main, before any thread starts.
void limit_retained_memory();

// The size from which the allocator maps a block on its own rather than taking it from a heap,
// once limit_retained_memory() has fixed it; 0 before, and where the allocator is not glibc's.
std::size_t heap_block_threshold();

// Hands the heaps' free memory back to the system. Freed blocks that lie between blocks in use stay resident
// otherwise, as a heap gives back only its top on its own: the read buffers a burst of output went through,
// between the lines a terminal's history keeps. Walks every heap, so it is for after a burst of work, not
// for every call.
void return_free_memory();

}  // namespace marivelt
