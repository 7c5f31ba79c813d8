#include "core/database/database.h"

#include "core/database/case_folding.h"
#include "core/database/schema_migrations.h"
#include "core/database/schema_statements.h"
#include "core/database/sqlite_memory.h"
#include "utils/logger.h"

#include <QFile>
#include <QUuid>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marivelt {

namespace {

const Logger database_log("marivelt.core.database");

// SQLite's own length of log (in pages) past which a commit copies it into the file.
constexpr int DATABASE_CHECKPOINT_PAGES = 1000;

// The file holds every record of the vault: readable by its owner only. Never through a
// descriptor of its own once the file exists: with POSIX locks, closing any descriptor
// of a file drops every lock the process holds on it, so a connection already open
// (this object's earlier one, another object's, a snapshot's) would lose SQLite's locks
// and another program would take the live log for abandoned. A missing file is created
// empty with the owner's rights alone, before any connection to it can exist.
void restrict_file(const QString& path) {
    if (path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:"))) return;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        return;  // otherwise opening reports the problem with SQLite's own message
    }
    if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) ::chmod(native.constData(), 0600);
}

}  // namespace

QString new_sync_uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

Database::Database(const QString& path) : _path(path) {}

Database::Database(const std::filesystem::path& path) : _path(QString::fromStdString(path.string())) {}

Database::~Database() {
    close();
}

bool Database::is_open() const {
    std::lock_guard guard(_open);
    return _handle != nullptr;
}

sqlite3* Database::handle() {
    std::lock_guard guard(_open);
    if (!_handle) _handle = open_connection();
    return _handle;
}

sqlite3* Database::open_connection() {
    // A first sync allocates for every row it writes, beside the program's other
    // connections: no allocation may take a process-wide lock.
    prepare_sqlite_memory();
    restrict_file(_path);
    sqlite3* handle = nullptr;
    const QByteArray path = _path.toUtf8();
    int rc = sqlite3_open_v2(path.constData(), &handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        const int extended = handle ? sqlite3_extended_errcode(handle) : rc;
        sqlite3_close_v2(handle);
        DatabaseError::raise(message, rc, extended);
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, 5000);
    // A new file gets pages of 8 KiB: a first sync writes tens of thousands of rows, and
    // half as many pages make its inserts and its commit a fifth faster. An existing file
    // keeps the size it has. Set before the log is switched on, which fixes it for a new
    // file. A page cache that holds a vault of ten thousand hosts (16 MiB instead of 2).
    for (const char* pragma : {"PRAGMA page_size = 8192", "PRAGMA journal_mode=WAL", "PRAGMA foreign_keys = ON",
                               "PRAGMA cache_size = -16384"}) {
        rc = sqlite3_exec(handle, pragma, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(handle);
            const int extended = sqlite3_extended_errcode(handle);
            sqlite3_close_v2(handle);
            DatabaseError::raise(message, rc, extended);
        }
    }
    _table_changes.install(handle);
    // The searches call it: without it each of them would fail.
    if (!install_case_folding(handle)) {
        const std::string message = sqlite3_errmsg(handle);
        const int extended = sqlite3_extended_errcode(handle);
        sqlite3_close_v2(handle);
        DatabaseError::raise(message, SQLITE_ERROR, extended);
    }
    return handle;
}

void Database::initialize() {
    DatabaseConnection connection(handle());
    for (const char* statement : schema_table_statements()) connection.execute(statement);
    if (!connection.fetchone("SELECT id FROM vaults WHERE is_default = 1")) {
        connection.execute("INSERT INTO vaults (name, is_default) VALUES (?, 1)", {"Personal"});
        connection.commit();
    }
    SchemaMigrations::run(connection);
    for (const char* statement : schema_index_statements()) connection.execute(statement);
    database_log.info("Database initialized: %s", _path);
}

ExecuteResult Database::execute(std::string_view sql, const DatabaseParams& params) {
    return connection([&](DatabaseConnection& connection) { return connection.execute(sql, params); });
}

std::optional<DatabaseRow> Database::fetchone(std::string_view sql, const DatabaseParams& params) {
    return DatabaseConnection(handle()).fetchone(sql, params);
}

std::vector<DatabaseRow> Database::fetchall(std::string_view sql, const DatabaseParams& params) {
    return DatabaseConnection(handle()).fetchall(sql, params);
}

void Database::query(std::string_view sql, const DatabaseParams& params,
                     const std::function<void(const DatabaseCursor&)>& visit) {
    DatabaseConnection(handle()).query(sql, params, visit);
}

std::int64_t Database::delete_synced(std::string_view table, const QString& entity_type, std::string_view where,
                                     const DatabaseParams& params) {
    return connection(
        [&](DatabaseConnection& connection) { return connection.delete_synced(table, entity_type, where, params); });
}

TableChangeStamp Database::change_stamp(const std::vector<std::string>& tables,
                                        const std::vector<std::string>& referred) {
    std::lock_guard lock(_lock);
    return _table_changes.stamp(handle(), tables, referred);
}

Database::CheckpointsHeld::CheckpointsHeld(sqlite3* handle, bool held) : _handle(held ? handle : nullptr) {
    if (_handle) sqlite3_wal_autocheckpoint(_handle, 0);
}

Database::CheckpointsHeld::~CheckpointsHeld() {
    if (_handle) sqlite3_wal_autocheckpoint(_handle, DATABASE_CHECKPOINT_PAGES);
}

void Database::close() {
    std::lock_guard guard(_open);
    if (!_handle) return;
    sqlite3_close_v2(_handle);
    _handle = nullptr;
}

}  // namespace marivelt
