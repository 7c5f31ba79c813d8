#pragma once

#include "core/database/database_connection.h"

#include <QString>

struct sqlite3;

namespace marivelt {

// A second, read-only connection to a database file that holds one read transaction for
// its whole life: every query sees the state committed when the first one ran, and the
// process's own connection and its lock are never held while it reads. For long reads
// off the GUI thread; one thread at a time.
class DatabaseSnapshot {
public:
    // Raises the SQLite error when the file cannot be opened.
    explicit DatabaseSnapshot(const QString& path);
    ~DatabaseSnapshot();

    DatabaseSnapshot(const DatabaseSnapshot&) = delete;
    DatabaseSnapshot& operator=(const DatabaseSnapshot&) = delete;

    // Whether a second connection sees what the process's connection to `path` wrote:
    // only for a database file (not one in memory or a temporary one).
    static bool possible(const QString& path);

    DatabaseConnection& connection() { return _connection; }

private:
    sqlite3* _handle = nullptr;
    DatabaseConnection _connection{nullptr};
};

}  // namespace marivelt
