#pragma once

#include <cstddef>

namespace marivelt {

// Asks the system to back a freshly allocated block of `size` bytes with huge pages where it
// can. A list of a hundred thousand records is tens of megabytes of new memory, and faulting it
// in 4 KiB at a time costs more than filling it. Blocks under one huge page are left alone.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace marivelt
