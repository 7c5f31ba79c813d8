#pragma once

namespace marivelt {

// Lets the allocator hand large freed blocks back to the system at once. A sync of a
// large vault builds and drops trees of some hundred megabytes on the worker threads;
// with the allocator's own growing threshold they stay mapped in each thread's arena
// long after the run, and the next run's peak stacks on top of them. Called first in
// main, before any thread starts.
void limit_retained_memory();

}  // namespace marivelt
