#pragma once

#include "core/database/database_snapshot.h"

#include <memory>
#include <vector>

namespace marivelt {

class Database;

// Read-only connections to one database file that all see the same committed state, for
// reading it in parts side by side. SQLite shares no snapshot between connections here,
// so their read transactions start while the database's write lock is held: no write of
// this process commits between the first and the last.
class DatabaseSnapshotGroup {
public:
    // Opens `count` snapshots of `database`'s file and fixes their state. Raises the
    // SQLite error of a connection that cannot be opened or read. Never on the GUI
    // thread: a writer may hold the lock for long.
    DatabaseSnapshotGroup(Database& database, int count);

    DatabaseSnapshotGroup(const DatabaseSnapshotGroup&) = delete;
    DatabaseSnapshotGroup& operator=(const DatabaseSnapshotGroup&) = delete;

    int size() const { return static_cast<int>(_snapshots.size()); }
    // Each connection is used by one thread at a time.
    DatabaseConnection& connection(int index) { return _snapshots[static_cast<std::size_t>(index)]->connection(); }
    // Hands one snapshot, still in the group's state, to a reader that outlives the group;
    // `connection(index)` is gone from then on.
    std::unique_ptr<DatabaseSnapshot> take(int index) { return std::move(_snapshots[static_cast<std::size_t>(index)]); }

private:
    std::vector<std::unique_ptr<DatabaseSnapshot>> _snapshots;
};

}  // namespace marivelt
