/*
 * Decides whether the database and the key file of a backup can be restored. The database is first
 * examined through plain SQLite, for damage and for the expected tables, and then opened through
 * Database as the program itself would do. Database errors are turned into InvalidArgumentError
 * with a message about the backup, while a key file that cannot be opened raises IoError.
 * Initialising may change the database file, so the path should name a copy made for the check.
 */
#include "core/restore_checks.h"

#include "core/database.h"
#include "core/schema_statements.h"
#include "core/vault_key_file.h"
#include "utils/errors.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <memory>
#include <set>
#include <string>

namespace marivelt {

namespace {

struct SqliteCloser {
    void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;

SqlitePtr open_sqlite(const QString& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    // SQLite can hand back a handle even when opening fails, so it is owned before the result is
    // tested and gets closed when raise throws.
    SqlitePtr handle(raw);
    if (rc != SQLITE_OK) DatabaseError::raise(raw, rc);
    return handle;
}

// The first column of every row the statement gives.
QStringList column_texts(sqlite3* handle, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK) DatabaseError::raise(handle, rc);
    QStringList texts;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        texts << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    // Finalised before the result is tested, so a failed step does not leave the statement open.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) DatabaseError::raise(handle, rc);
    return texts;
}

constexpr const char* TABLES_SQL = "SELECT name FROM sqlite_master WHERE type = 'table'";

// The table names that the schema statements create, read from a scratch database.
const QStringList& schema_tables() {
    // Built on the first call and kept. If a statement throws, the static stays uninitialised and
    // the next call tries again.
    static const QStringList tables = [] {
        SqlitePtr scratch = open_sqlite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        for (const char* statement : schema_table_statements()) {
            const int rc = sqlite3_exec(scratch.get(), statement, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) DatabaseError::raise(scratch.get(), rc);
        }
        return column_texts(scratch.get(), TABLES_SQL);
    }();
    return tables;
}

const std::string DATABASE_MEMBER = "The backup's marivelt.db ";

}  // namespace

void RestoreChecks::check_database(const QString& path) {
    try {
        // Without the CREATE flag a missing file is an error instead of a new, empty database.
        SqlitePtr handle = open_sqlite(path, SQLITE_OPEN_READWRITE);
        const QStringList problems = column_texts(handle.get(), "PRAGMA quick_check");
        // An intact database gives the single row "ok"; otherwise the rows describe the problems,
        // of which the message keeps the first 200 characters.
        if (problems != QStringList{QStringLiteral("ok")}) {
            throw InvalidArgumentError(DATABASE_MEMBER + "is damaged: " + problems.join("; ").left(200).toStdString());
        }
        const QStringList present = column_texts(handle.get(), TABLES_SQL);
        // Tables beyond the expected ones are accepted; a missing one is enough to refuse.
        for (const QString& table : schema_tables()) {
            if (!present.contains(table)) {
                throw InvalidArgumentError(DATABASE_MEMBER + "is not a Marivelt vault: it has no table " +
                                           table.toStdString() + ".");
            }
        }
    } catch (const DatabaseError& error) {
        throw InvalidArgumentError(DATABASE_MEMBER + "cannot be read: " + error.what());
    }
    try {
        // The plain handle above is closed by now, as it belonged to the first try block.
        Database staged(path);
        staged.initialize();
        staged.close();
    } catch (const DatabaseError& error) {
        throw InvalidArgumentError(DATABASE_MEMBER + "has a layout this version cannot open: " + error.what());
    }
}

// Judges the form of the file alone; no password is needed and none is tried.
void RestoreChecks::check_key_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw IoError("Cannot read " + path + ": " + file.errorString());
    if (!VaultKeyFile::is_well_formed(file.readAll())) {
        throw InvalidArgumentError("The backup's vault.key is not a vault key file.");
    }
}

}  // namespace marivelt
