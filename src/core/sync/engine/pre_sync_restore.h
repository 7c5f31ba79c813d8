#pragma once

#include <QString>

namespace marivelt {

class Database;

// Brings the database back to a pre-sync copy (PreSyncBackup), in place: SQLite's online
// backup writes the copy into the live connection under its lock, so no other descriptor
// of the live file is opened and every reader sees the whole copy or nothing. Blocking.
class PreSyncRestore {
public:
    // Raises IoError for a copy that is missing or no database, and the SQLite error of a
    // step that fails; the live database then keeps its content.
    static void restore(Database& database, const QString& copy_path);
};

}  // namespace marivelt
