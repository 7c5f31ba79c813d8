#pragma once

#include <cstddef>

namespace marivelt {

// Lets the many small blocks a long list allocates next come from memory faulted in at once.
// Freshly grown heap is faulted in 4 KiB at a time as it is first written, and on a virtual
// machine each fault is a trip out of the guest: a hundred thousand hosts' texts are tens of
// megabytes of it at every load, as the heap gives the last list's memory back when it is freed.
// A run grows the heap by about `bytes` ahead, faults that span in with one call (in huge pages
// where the system allows) and hands it back to the allocator as one free block, from which the
// next small allocations are carved in order. Above the span one more block stays taken while the
// run lasts, as the allocator would give a free span at the heap's top straight back to the system;
// when the run ends, what the list left of the span goes back as usual. Only with glibc's allocator
// once limit_retained_memory() has fixed its mapping threshold, and for spans of a huge page and
// more: a shorter list meets the memory the heap already holds, which a run would pass over.
class FaultedHeapRun {
public:
    explicit FaultedHeapRun(std::size_t bytes);
    ~FaultedHeapRun();

    FaultedHeapRun(const FaultedHeapRun&) = delete;
    FaultedHeapRun& operator=(const FaultedHeapRun&) = delete;

private:
    void* _held = nullptr;
};

}  // namespace marivelt
