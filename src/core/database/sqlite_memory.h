#pragma once

namespace marivelt {

// Sets SQLite's memory up before SQLite starts (its first open starts it): no memory
// statistics, which no part of the program reads, so that an allocation takes no
// process-wide lock; and blocks of megabytes, such as the image of a database its hash
// reads, asked of the system in huge pages where it allows them, as faulting tens of
// megabytes of new memory in small pages costs more than filling them. Once SQLite has
// started, changes nothing. Each opening of a connection calls it first.
void prepare_sqlite_memory();

}  // namespace marivelt
