#include "core/database/database_snapshot_group.h"

#include "core/database/database.h"

#include <algorithm>

namespace marivelt {

DatabaseSnapshotGroup::DatabaseSnapshotGroup(Database& database, int count) {
    // Opened, their schema read, before the lock: under it only the first reads run.
    count = std::max(1, count);
    _snapshots.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) _snapshots.push_back(std::make_unique<DatabaseSnapshot>(database.path()));
    database.with_writes_held([this] {
        // A page read starts each read transaction and with it fixes the state.
        for (const auto& snapshot : _snapshots) snapshot->connection().fetchone("SELECT COUNT(*) FROM sqlite_master");
    });
}

}  // namespace marivelt
