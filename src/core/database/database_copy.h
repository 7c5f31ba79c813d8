#pragma once

#include <QString>

namespace marivelt {

// Copies a whole database with SQLite's online backup in one step: a consistent
// snapshot that includes transactions still in the source's write-ahead log. Uses
// connections of its own, so it may run on a worker thread.
void copy_database_online(const QString& source_path, const QString& destination_path);

}  // namespace marivelt
