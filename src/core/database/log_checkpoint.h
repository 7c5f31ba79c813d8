#pragma once

#include <QString>

namespace marivelt {

// Copies the write-ahead log of the database file at `path` into the file, through a
// connection of its own: the program's connection, its lock and its readers go on
// meanwhile, and a copy that readers hold up stops where they begin. Nothing for a
// database in memory or a file that is gone. Returns whether the whole log was copied.
// Blocking: for the worker pool.
bool checkpoint_log_aside(const QString& path);

}  // namespace marivelt
