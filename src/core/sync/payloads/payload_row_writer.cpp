/*
 * Writes an entity's rows through prepared SQLite statements that are reused from record to
 * record. insert() and rewrite() ask statement() for the one that fits their list of column ids,
 * and run() then binds, steps and resets it under the connection's mutex. Texts are bound without
 * a copy from a buffer shared by the whole writer, so room for all of them is made before the
 * first bind and the bindings are cleared before the buffer is used again.
 */
#include "core/sync/payloads/payload_row_writer.h"

#include "core/database/database_connection.h"
#include "core/database/database_error.h"

#include <sqlite3.h>

#include <memory>
#include <variant>

namespace marivelt {

namespace {

std::string row_writer_quoted(const QString& name) {
    return "\"" + name.toStdString() + "\"";
}

// The connection's own mutex over a statement's binding, steps and reset, as every
// statement of DatabaseConnection holds it.
class RowWriterMutex {
public:
    // SQLite's connection mutex is recursive, so the sqlite3 calls made while this guard is held
    // can enter it again on the same thread.
    explicit RowWriterMutex(sqlite3* handle) : _mutex(sqlite3_db_mutex(handle)) { sqlite3_mutex_enter(_mutex); }
    ~RowWriterMutex() { sqlite3_mutex_leave(_mutex); }
    RowWriterMutex(const RowWriterMutex&) = delete;
    RowWriterMutex& operator=(const RowWriterMutex&) = delete;

private:
    sqlite3_mutex* _mutex;
};

// Leaves the statement ready for the next record, whatever its step did.
class RowWriterReset {
public:
    explicit RowWriterReset(sqlite3_stmt* statement) : _statement(statement) {}
    // The result of sqlite3_reset is ignored because it only repeats the error of the last step.
    // Clearing the bindings as well drops the pointers into the text buffer, which the next record
    // overwrites.
    ~RowWriterReset() {
        sqlite3_reset(_statement);
        sqlite3_clear_bindings(_statement);
    }
    RowWriterReset(const RowWriterReset&) = delete;
    RowWriterReset& operator=(const RowWriterReset&) = delete;

private:
    sqlite3_stmt* _statement;
};

void row_writer_check(sqlite3* handle, int rc) {
    if (rc != SQLITE_OK) DatabaseError::raise(handle, rc);
}

}  // namespace

// Binds as DatabaseConnection does (a null text as empty text, empty bytes as an empty
// blob), without copies: the values and the texts' UTF-8 outlive the statement's step.
void PayloadRowWriter::bind(sqlite3_stmt* statement, int index, const DatabaseValue& value) {
    const auto& storage = value.storage();
    if (std::holds_alternative<std::monostate>(storage)) {
        row_writer_check(_handle, sqlite3_bind_null(statement, index));
    } else if (const auto* integer = std::get_if<std::int64_t>(&storage)) {
        row_writer_check(_handle, sqlite3_bind_int64(statement, index, *integer));
    } else if (const auto* real = std::get_if<double>(&storage)) {
        row_writer_check(_handle, sqlite3_bind_double(statement, index, *real));
    } else if (const auto* text = std::get_if<QString>(&storage)) {
        bind_text(statement, index, *text);
    } else if (const auto* bytes = std::get_if<QByteArray>(&storage)) {
        // An empty value takes the zero-length blob, so that it is stored as a blob of no bytes
        // and not as NULL.
        row_writer_check(_handle, bytes->isEmpty()
                                      ? sqlite3_bind_zeroblob(statement, index, 0)
                                      : sqlite3_bind_blob64(statement, index, bytes->constData(),
                                                            static_cast<sqlite3_uint64>(bytes->size()), SQLITE_STATIC));
    }
}

void PayloadRowWriter::bind_text(sqlite3_stmt* statement, int index, const QString& text) {
    if (text.isEmpty()) {
        // SQLite binds NULL when it is given a null pointer, so the literal keeps an empty or null
        // QString an empty text.
        row_writer_check(_handle, sqlite3_bind_text(statement, index, "", 0, SQLITE_STATIC));
        return;
    }
    if (!text.isValidUtf16()) {
        // A lone surrogate: converted as toUtf8() does, which the encoder would not match.
        _odd_texts.push_back(text.toUtf8());
        // Growing the vector moves the QByteArray objects but not the bytes they point to, so
        // texts bound earlier for this statement stay valid.
        const QByteArray& utf8 = _odd_texts.back();
        row_writer_check(_handle, sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()),
                                                    SQLITE_STATIC));
        return;
    }
    // Texts lie back to back with no terminator, since the length is bound too: "ab" and then "é"
    // take bytes 0-1 and 2-3, and the next text starts at 4.
    char* end = _encoder.appendToBuffer(_text_end, text);
    row_writer_check(_handle,
                     sqlite3_bind_text(statement, index, _text_end, static_cast<int>(end - _text_end), SQLITE_STATIC));
    _text_end = end;
}

// Sums the encoder's upper bound for each text and only ever enlarges the buffer. It has to run
// before the first bind_text() of a statement, as replacing the buffer or clearing _odd_texts
// would leave bound pointers dangling.
void PayloadRowWriter::reserve_texts(const QString& first, const QString& second, const SyncColumnValues& values) {
    qsizetype space = _encoder.requiredSpace(first.size()) + _encoder.requiredSpace(second.size());
    for (const auto& [column, value] : values) {
        if (const auto* text = std::get_if<QString>(&value.storage())) space += _encoder.requiredSpace(text->size());
    }
    if (space > _text_capacity) {
        _text = std::make_unique<char[]>(static_cast<std::size_t>(space));
        _text_capacity = space;
    }
    _text_end = _text.get();
    _odd_texts.clear();
}

PayloadRowWriter::PayloadRowWriter(DatabaseConnection& connection, const SyncEntity& entity)
    : _handle(connection.handle()),
      _table(row_writer_quoted(entity.table)),
      _encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless) {}

// The statements belong to this object and must be finalized while the connection is still open.
PayloadRowWriter::~PayloadRowWriter() {
    for (const auto& [shape, statement] : _statements) sqlite3_finalize(statement);
}

// Ids count up from 0 in the order columns are first named, without gaps, so they can index a
// vector.
int PayloadRowWriter::column_id(const QString& column) {
    const auto found = _ids.constFind(column);
    if (found != _ids.constEnd()) return *found;
    const int id = static_cast<int>(_columns.size());
    _columns.push_back(column);
    _ids.insert(column, id);
    return id;
}

void PayloadRowWriter::insert(const QString& uuid, const QString& updated_at, const SyncColumnValues& values,
                              const std::vector<int>& ids) {
    run(statement(true, ids), uuid, updated_at, values, false);
}

// The UPDATE has its column marks first: with two values these take marks 1 and 2, updated_at
// takes 3 and sync_uuid 4.
void PayloadRowWriter::rewrite(const QString& uuid, const QString& updated_at, const SyncColumnValues& values,
                               const std::vector<int>& ids) {
    run(statement(false, ids), updated_at, uuid, values, true);
}

// The key is 'i' or 'u' followed by two bytes per id, low byte first, so id 300 gives 0x2C 0x01.
// Ids must stay below 65536 to keep keys distinct. Order counts: ids 0, 1 and ids 1, 0 are two
// statements, as their marks differ.
sqlite3_stmt* PayloadRowWriter::statement(bool insert, const std::vector<int>& ids) {
    _shape.clear();
    _shape.push_back(insert ? 'i' : 'u');
    for (const int id : ids) {
        _shape.push_back(static_cast<char>(id & 0xff));
        _shape.push_back(static_cast<char>(id >> 8));
    }
    const auto found = _statements.find(_shape);
    if (found != _statements.end()) return found->second;
    std::string sql;
    if (insert) {
        std::string columns = "sync_uuid, updated_at";
        std::string marks = "?, ?";
        for (const int id : ids) {
            columns += ", " + row_writer_quoted(column_name(id));
            marks += ", ?";
        }
        sql = "INSERT INTO " + _table + " (" + columns + ") VALUES (" + marks + ")";
    } else {
        sql = "UPDATE " + _table + " SET ";
        for (const int id : ids) sql += row_writer_quoted(column_name(id)) + " = ?, ";
        sql += "updated_at = ? WHERE sync_uuid = ?";
    }
    sqlite3_stmt* prepared = nullptr;
    const RowWriterMutex guard(_handle);
    const int rc = sqlite3_prepare_v2(_handle, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(prepared);
        DatabaseError::raise(_handle, rc);
    }
    _statements.emplace(_shape, prepared);
    return prepared;
}

void PayloadRowWriter::run(sqlite3_stmt* statement, const QString& first, const QString& second,
                           const SyncColumnValues& values, bool values_first) {
    const RowWriterMutex guard(_handle);
    // Declared after the guard and so destroyed before it: the reset still happens under the
    // mutex. On a failed step the error is raised first, while the handle still describes it.
    const RowWriterReset reset(statement);
    reserve_texts(first, second, values);
    int index = 1;
    if (!values_first) {
        bind_text(statement, index++, first);
        bind_text(statement, index++, second);
    }
    for (const auto& [column, value] : values) bind(statement, index++, value);
    if (values_first) {
        bind_text(statement, index++, first);
        bind_text(statement, index++, second);
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) DatabaseError::raise(_handle, rc);
}

}  // namespace marivelt
