/*
 * Examines files staged from a backup and turns what is wrong with them into errors worded for the
 * user. check_database runs SQLite's own check, compares the table names with those of a scratch
 * database and then lets initialize upgrade the file. check_secrets_open tries the stored tokens
 * on a probe, and check_key_file looks at the format alone. Each takes a path and opens the file
 * itself; the cached list of table names is the only state that outlives a call.
 */
#include "core/backup/restore_checks.h"

#include "core/database/database.h"
#include "core/secrets/stored_secrets.h"
#include "core/secrets/vault_key_file.h"
#include "utils/errors.h"

#include <QFile>
#include <QStringList>

#include <string>
#include <vector>

namespace marivelt {

namespace {

// SQLite's own tables (the AUTOINCREMENT counters) are no part of the layout a backup must have.
constexpr const char* TABLES_SQL =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";

QStringList first_column(Database& database, const char* sql) {
    QStringList texts;
    for (const auto& row : database.fetchall(sql)) texts << row[0].to_text();
    return texts;
}

// The tables that the current schema consists of, read from a scratch database.
const QStringList& schema_tables() {
    // Filled on the first call and kept for the life of the process. The names come from running
    // initialize on an empty in-memory database, so a table added to the schema is required here
    // without a second list to maintain.
    static const QStringList tables = [] {
        Database scratch(":memory:");
        scratch.initialize();
        return first_column(scratch, TABLES_SQL);
    }();
    return tables;
}

const std::string DATABASE_MEMBER = "The backup's marivelt.db ";

}  // namespace

void RestoreChecks::check_database(const QString& path) {
    Database staged(path);
    try {
        const QStringList problems = first_column(staged, "PRAGMA quick_check");
        // An intact file gives exactly one row, "ok"; otherwise the rows describe problems.
        // Comparing the whole list also rejects an empty result.
        if (problems != QStringList{QStringLiteral("ok")}) {
            throw InvalidArgumentError(DATABASE_MEMBER + "is damaged: " + problems.join("; ").left(200).toStdString());
        }
        // This must come before initialize below, which creates the schema in an empty database:
        // afterwards an empty file would pass. Tables beyond the required ones are accepted.
        const QStringList present = first_column(staged, TABLES_SQL);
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
        staged.initialize();
        staged.close();
    } catch (const DatabaseError& error) {
        throw InvalidArgumentError(DATABASE_MEMBER + "has a layout this version cannot open: " + error.what());
    }
}

void RestoreChecks::check_secrets_open(const QString& path, const KeyProbe& live_key) {
    Database staged(path);
    std::vector<QByteArray> secrets;
    try {
        secrets = StoredSecrets::tokens(staged);
    } catch (const DatabaseError& error) {
        throw InvalidArgumentError(DATABASE_MEMBER + "cannot be read: " + error.what());
    }
    for (const QByteArray& token : secrets) {
        // Calling an empty std::function would throw, so an empty probe is mapped to the same
        // answer as a locked vault.
        const std::optional<bool> opens = live_key ? live_key(token) : std::nullopt;
        if (!opens) {
            throw InvalidArgumentError(
                "The backup holds no vault key of its own. Unlock the vault first, so that the restore can "
                "check that the current vault key opens the backup's passwords and keys.");
        }
        // One token that opens is enough. Answers of false, false, true pass at the third token;
        // false, false reach the error below. Without tokens the probe is never called and the
        // check passes.
        if (*opens) return;
    }
    if (!secrets.empty()) {
        throw InvalidArgumentError(
            "The backup holds no vault key of its own, and the current vault key does not open its data: restored "
            "over this vault, the backup's passwords and keys would be unreadable. Nothing was changed.");
    }
}

void RestoreChecks::check_key_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw IoError("Cannot read " + path + ": " + file.errorString());
    if (!VaultKeyFile::is_well_formed(file.readAll())) {
        throw InvalidArgumentError("The backup's vault.key is not a vault key file.");
    }
}

}  // namespace marivelt
