#pragma once

#include <QString>

namespace marivelt::testing {

// Asks, from a child process, whether another program could take a write lock on the
// bytes that every connection to a database in WAL mode holds shared while it is open
// (SQLite's shared-lock range of the database file). A process whose connections keep
// their locks refuses it; one that lost them (a descriptor of the file closed beside
// SQLite's) grants it, and a second program would then checkpoint and remove the live
// log. Only another process can tell: a process never conflicts with its own locks.
bool another_process_could_lock(const QString& database_path);

}  // namespace marivelt::testing
