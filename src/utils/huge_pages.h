#pragma once

#include <cstddef>

namespace marivelt {

// Asks the system to back a freshly allocated block of `size` bytes with huge pages where it
// can. A list of a hundred thousand records is tens of megabytes of new memory, and faulting it
// in 4 KiB at a time costs more than filling it. Blocks under one huge page are left alone.
void advise_huge_pages(void* data, std::size_t size);

// Faults in the pages of a fresh block that is about to be filled whole, in one call rather
// than one fault per page as the filling reaches it: on a virtual machine each fault is a trip
// out of the guest. The contents are left as they are; where the system lacks the call,
// nothing is done.
void populate_pages(void* data, std::size_t size);

}  // namespace marivelt
