/*
 * Upgrades the tables of an older database file in place, in steps that run() calls in a fixed
 * order. Structural changes come first: a column on snippets, snippet tags kept by name, ids that
 * are not reused, a stricter index dropped. Missing columns are then added from a list of
 * definitions, and their empty cells are filled last, as the fills name columns that the step
 * before may have just made. The steps share the connection and its transaction state and keep
 * nothing of their own; what they do follows from what the file holds.
 */
#include "core/database/schema_migrations.h"

#include "core/database/database.h"
#include "utils/logger.h"

#include <QRegularExpression>

#include <optional>
#include <string>

namespace marivelt {

namespace {

const Logger schema_migrations_log("marivelt.core.schema_migrations");

// One column to add. The file's table is searched for `column`, but `definition` is what gets
// added, so both must begin with the same name: if they differed, the next run would not find the
// column and ALTER TABLE would fail on a duplicate.
struct ColumnAddition {
    const char* table;
    const char* column;
    // ALTER TABLE accepts neither UNIQUE nor a default of CURRENT_TIMESTAMP for an added column,
    // so the sync ids are plain TEXT and the times have no default; the unique indexes and
    // fill_times make up for that.
    const char* definition;
};

// Columns that older files lack, in the order they are added.
const ColumnAddition COLUMN_ADDITIONS[] = {
    {"groups_", "sync_uuid", "sync_uuid TEXT"},
    {"groups_", "updated_at", "updated_at TIMESTAMP"},
    {"tags", "sync_uuid", "sync_uuid TEXT"},
    {"tags", "created_at", "created_at TIMESTAMP"},
    {"tags", "updated_at", "updated_at TIMESTAMP"},
    {"hosts", "sync_uuid", "sync_uuid TEXT"},
    {"hosts", "vnc_clipboard", "vnc_clipboard BOOLEAN DEFAULT 1"},
    {"hosts", "rdp_smartcard", "rdp_smartcard BOOLEAN DEFAULT 0"},
    {"hosts", "rdp_drives_enabled", "rdp_drives_enabled BOOLEAN DEFAULT 0"},
    {"hosts", "rdp_printers", "rdp_printers BOOLEAN DEFAULT 0"},
    {"hosts", "rdp_fullscreen", "rdp_fullscreen BOOLEAN DEFAULT 0"},
    {"hosts", "rdp_multimon", "rdp_multimon BOOLEAN DEFAULT 0"},
    {"host_tags", "sync_uuid", "sync_uuid TEXT"},
    {"host_tags", "created_at", "created_at TIMESTAMP"},
    {"host_tags", "updated_at", "updated_at TIMESTAMP"},
    {"ssh_keys", "sync_uuid", "sync_uuid TEXT"},
    {"ssh_keys", "updated_at", "updated_at TIMESTAMP"},
    {"identities", "sync_uuid", "sync_uuid TEXT"},
    {"identities", "updated_at", "updated_at TIMESTAMP"},
    {"snippet_packages", "sync_uuid", "sync_uuid TEXT"},
    {"snippet_packages", "created_at", "created_at TIMESTAMP"},
    {"snippet_packages", "updated_at", "updated_at TIMESTAMP"},
    {"snippets", "sync_uuid", "sync_uuid TEXT"},
    {"snippets", "updated_at", "updated_at TIMESTAMP"},
    {"port_forward_rules", "sync_uuid", "sync_uuid TEXT"},
    {"port_forward_rules", "updated_at", "updated_at TIMESTAMP"},
    {"known_hosts", "sync_uuid", "sync_uuid TEXT"},
    {"known_hosts", "updated_at", "updated_at TIMESTAMP"},
    {"connection_history", "sync_uuid", "sync_uuid TEXT"},
    {"connection_history", "updated_at", "updated_at TIMESTAMP"},
    // The non-loopback address this device's user accepted for a rule; never synchronised.
    {"port_forward_rules", "exposure_confirmed", "exposure_confirmed TEXT"},
};

// Time back-fill, one statement per table; a value already set stays.
const char* const TIME_FILLS[] = {
    "UPDATE groups_ SET updated_at = COALESCE(updated_at, created_at, CURRENT_TIMESTAMP) WHERE updated_at IS NULL",
    "UPDATE tags SET created_at = COALESCE(created_at, CURRENT_TIMESTAMP), "
    "updated_at = COALESCE(updated_at, created_at, CURRENT_TIMESTAMP) WHERE created_at IS NULL OR updated_at IS NULL",
    "UPDATE host_tags SET created_at = COALESCE(created_at, CURRENT_TIMESTAMP), "
    "updated_at = COALESCE(updated_at, created_at, CURRENT_TIMESTAMP) WHERE created_at IS NULL OR updated_at IS NULL",
    "UPDATE ssh_keys SET updated_at = COALESCE(updated_at, created_at, CURRENT_TIMESTAMP) WHERE updated_at IS NULL",
    "UPDATE identities SET updated_at = COALESCE(updated_at, created_at, CURRENT_TIMESTAMP) WHERE updated_at IS NULL",
    "UPDATE snippet_packages SET created_at = COALESCE(created_at, CURRENT_TIMESTAMP), "
    "updated_at = COALESCE(updated_at, created_at, CURRENT_TIMESTAMP) WHERE created_at IS NULL OR updated_at IS NULL",
    "UPDATE snippets SET updated_at = COALESCE(updated_at, created_at, CURRENT_TIMESTAMP) WHERE updated_at IS NULL",
    "UPDATE port_forward_rules SET updated_at = COALESCE(updated_at, created_at, CURRENT_TIMESTAMP) "
    "WHERE updated_at IS NULL",
    "UPDATE known_hosts SET updated_at = COALESCE(updated_at, last_seen, first_seen, CURRENT_TIMESTAMP) "
    "WHERE updated_at IS NULL",
    "UPDATE connection_history SET updated_at = COALESCE(updated_at, connected_at, CURRENT_TIMESTAMP) "
    "WHERE updated_at IS NULL",
};

const char* const SYNCED_TABLES[] = {
    "groups_",
    "tags",
    "hosts",
    "host_tags",
    "ssh_keys",
    "identities",
    "snippet_packages",
    "snippets",
    "port_forward_rules",
    "known_hosts",
    "connection_history",
};

}  // namespace

void SchemaMigrations::run(DatabaseConnection& connection) {
    add_snippet_color(connection);
    convert_snippet_tags_to_names(connection);
    retire_deleted_ids(connection, QStringLiteral("hosts"));
    retire_deleted_ids(connection, QStringLiteral("port_forward_rules"));
    key_trusted_hosts_by_kind(connection);
    add_missing_columns(connection);
    // Both fills stand or fall together: a failure rolls the filled values back and reaches the
    // caller, and the next run finds the same empty cells again.
    try {
        fill_times(connection);
        fill_sync_uuids(connection);
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
}

void SchemaMigrations::add_snippet_color(DatabaseConnection& connection) {
    if (connection.table_columns("snippets").contains(QLatin1String("color_label"))) return;
    connection.execute("ALTER TABLE snippets ADD COLUMN color_label TEXT");
    connection.commit();
}

void SchemaMigrations::convert_snippet_tags_to_names(DatabaseConnection& connection) {
    if (!connection.table_columns("snippet_tags").contains(QLatin1String("tag_id"))) return;
    schema_migrations_log.info("Migrating snippet_tags to name-based schema");
    connection.commit();  // foreign keys can only be switched outside a transaction
    connection.execute("PRAGMA foreign_keys = OFF");
    try {
        connection.begin();
        // Tags that snippets use and no host does, read now because the link table is dropped
        // below. With tag 5 on a snippet only and tag 6 on a snippet and a host, the list holds
        // just 5: its name moves to the new table and its row is deleted, while 6 stays.
        const auto orphans = connection.fetchall(
            "SELECT DISTINCT tag_id FROM snippet_tags "
            "WHERE tag_id IS NOT NULL AND tag_id NOT IN (SELECT tag_id FROM host_tags WHERE tag_id IS NOT NULL)");
        connection.execute(
            "CREATE TABLE snippet_tags_new ("
            "snippet_id INTEGER NOT NULL REFERENCES snippets(id) ON DELETE CASCADE, "
            "name TEXT NOT NULL, "
            "PRIMARY KEY (snippet_id, name))");
        // The inner join leaves out links whose tag is gone, OR IGNORE drops a second link of a
        // snippet to the same name, and the names go in by the order of the old rows.
        connection.execute(
            "INSERT OR IGNORE INTO snippet_tags_new (snippet_id, name) "
            "SELECT st.snippet_id, t.name FROM snippet_tags st JOIN tags t ON t.id = st.tag_id "
            "WHERE st.snippet_id IS NOT NULL ORDER BY st.rowid");
        connection.execute("DROP TABLE snippet_tags");
        connection.execute("ALTER TABLE snippet_tags_new RENAME TO snippet_tags");
        for (const auto& orphan : orphans) connection.execute("DELETE FROM tags WHERE id = ?", {orphan[0]});
        connection.commit();
        schema_migrations_log.info("snippet_tags migrated; removed %d orphaned tag(s)",
                                   static_cast<int>(orphans.size()));
    } catch (...) {
        // The rollback comes first: SQLite ignores the switch inside a transaction, so foreign
        // keys would stay off for this connection. It also undoes the table changes, so the next
        // run starts again from the tag_id layout.
        connection.rollback();
        connection.execute("PRAGMA foreign_keys = ON");
        throw;
    }
    connection.execute("PRAGMA foreign_keys = ON");
}

void SchemaMigrations::retire_deleted_ids(DatabaseConnection& connection, const QString& table) {
    // Without AUTOINCREMENT SQLite gives a new row the largest id in use plus one, so a row created
    // after the newest one was deleted takes its id, and whatever still holds that id (an open tab,
    // a running tunnel, a history row being written) reaches the new row. The table is rebuilt as it
    // was, with the key made AUTOINCREMENT: ids, columns and their order stay.
    const std::optional<DatabaseRow> found =
        connection.fetchone("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
    if (!found) return;
    const QString layout = (*found)[0].to_text();
    // The word boundary keeps `vault_id` and the like from matching, as an underscore counts as
    // part of a word.
    static const QRegularExpression key(QStringLiteral("\\bid\\s+INTEGER\\s+PRIMARY\\s+KEY\\b(?!\\s+AUTOINCREMENT)"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QString quoted = QRegularExpression::escape(table);
    const QRegularExpression head(QStringLiteral("^CREATE\\s+TABLE\\s+(\"%1\"|%1)\\s*\\(").arg(quoted),
                                  QRegularExpression::CaseInsensitiveOption);
    // Leaves before the pattern check: a key that is already AUTOINCREMENT does not match `key`,
    // and an up-to-date file would log the warning below at each run.
    if (layout.contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive)) return;
    const QRegularExpressionMatch key_match = key.match(layout);
    if (!key_match.hasMatch() || !head.match(layout).hasMatch()) {
        schema_migrations_log.warning("The %s table has a layout of its own; its ids are left as they are", table);
        return;
    }
    const std::string rebuilt_name = table.toStdString() + "_rebuilt";
    QString rebuilt = layout;
    // Inserted before the head is replaced, because capturedEnd() is a position in `layout` and
    // writing `hosts_rebuilt` for `hosts` would shift the text by eight characters. `id INTEGER
    // PRIMARY KEY,` becomes `id INTEGER PRIMARY KEY AUTOINCREMENT,`.
    rebuilt.insert(key_match.capturedEnd(), QStringLiteral(" AUTOINCREMENT"));
    rebuilt.replace(head, QStringLiteral("CREATE TABLE %1 (").arg(QString::fromStdString(rebuilt_name)));
    schema_migrations_log.info("Making %s ids AUTOINCREMENT, so that a deleted row's id is never given again", table);
    connection.commit();  // foreign keys can only be switched outside a transaction
    connection.execute("PRAGMA foreign_keys = OFF");
    try {
        connection.begin();
        connection.execute(rebuilt.toStdString());
        // SELECT * fits because the rebuilt table has the same columns in the same order. Copying
        // the ids also sets the AUTOINCREMENT counter: with 7 as the largest id copied, the next
        // new row gets 8.
        connection.execute("INSERT INTO " + rebuilt_name + " SELECT * FROM " + table.toStdString());
        // With foreign keys on, dropping hosts would first delete its rows and cascade to tables
        // such as host_tags. The table's indexes go with it; schema_index_statements has them made
        // again after the upgrade.
        connection.execute("DROP TABLE " + table.toStdString());
        connection.execute("ALTER TABLE " + rebuilt_name + " RENAME TO " + table.toStdString());
        connection.commit();
    } catch (...) {
        connection.rollback();
        connection.execute("PRAGMA foreign_keys = ON");
        throw;
    }
    connection.execute("PRAGMA foreign_keys = ON");
}

void SchemaMigrations::key_trusted_hosts_by_kind(DatabaseConnection& connection) {
    // The older index allowed one row per host name and port, so an RDP certificate and an SSH host
    // key at one address replaced each other; its successor is made with the other indexes.
    if (!connection.fetchone("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_known_hosts_host_port'"))
        return;
    connection.execute("DROP INDEX idx_known_hosts_host_port");
    connection.commit();
}

void SchemaMigrations::add_missing_columns(DatabaseConnection& connection) {
    for (const auto& addition : COLUMN_ADDITIONS) {
        if (connection.table_columns(addition.table).contains(QLatin1String(addition.column))) continue;
        connection.execute(std::string("ALTER TABLE ") + addition.table + " ADD COLUMN " + addition.definition);
    }
}

void SchemaMigrations::fill_times(DatabaseConnection& connection) {
    // The right-hand sides read the row as it was before the UPDATE, and SQLite's clock stands
    // still within a statement, so a tag with neither time gets the same one in both columns.
    for (const char* statement : TIME_FILLS) connection.execute(statement);
}

// Gives a new id to each row whose sync_uuid is NULL or empty and leaves the others alone. Empty
// ones cannot wait: a unique index admits many NULLs but only one empty string.
void SchemaMigrations::fill_sync_uuids(DatabaseConnection& connection) {
    for (const char* table : SYNCED_TABLES) {
        if (std::string(table) == "host_tags") {
            // Links have no id of their own: they are addressed by their two ids.
            for (const auto& link : connection.fetchall(
                     "SELECT host_id, tag_id FROM host_tags WHERE sync_uuid IS NULL OR sync_uuid = ''")) {
                // IS rather than =, as either id may be NULL in this table and = matches no NULL.
                connection.execute("UPDATE host_tags SET sync_uuid = ? WHERE host_id IS ? AND tag_id IS ?",
                                   {new_sync_uuid(), link[0], link[1]});
            }
            continue;
        }
        const std::string select =
            std::string("SELECT id FROM ") + table + " WHERE sync_uuid IS NULL OR sync_uuid = '' ORDER BY id";
        const std::string update = std::string("UPDATE ") + table + " SET sync_uuid = ? WHERE id = ?";
        for (const auto& row : connection.fetchall(select)) connection.execute(update, {new_sync_uuid(), row[0]});
    }
}

}  // namespace marivelt
