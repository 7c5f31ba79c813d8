#pragma once

#include <QString>

namespace marivelt {

// Copies a whole database with SQLite's online backup in one step: a consistent
// snapshot that includes transactions still in the source's write-ahead log. Uses
// connections of its own, so it may run on a worker thread.
void copy_database_online(const QString& source_path, const QString& destination_path);

// Rewrites the database at `path`, a file no connection uses, with the page size of the
// database at `model` when the two differ: SQLite copies into a file in WAL mode only
// from one of the same page size. Raises the SQLite error of a step that fails; the file
// then keeps its content.
void adopt_page_size(const QString& path, const QString& model);

// Switches the database at `path`, a file no connection uses, from the write-ahead log
// to a rollback journal. A copy of a WAL database is in WAL mode too, and a read-only
// look at such a file leaves "-wal" and "-shm" files beside it that nothing removes.
void use_rollback_journal(const QString& path);

}  // namespace marivelt
