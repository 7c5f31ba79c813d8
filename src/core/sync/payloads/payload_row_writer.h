#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringEncoder>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace marivelt {

class DatabaseConnection;

// Writes one entity's rows for an apply: an insert or a rewrite by sync_uuid of the
// columns a record gives. A statement is prepared once per list of columns and kept for
// the apply, where building and looking up its text per record would cost more than
// the write itself. Lives within one connection block.
class PayloadRowWriter {
public:
    PayloadRowWriter(DatabaseConnection& connection, const SyncEntity& entity);
    ~PayloadRowWriter();

    PayloadRowWriter(const PayloadRowWriter&) = delete;
    PayloadRowWriter& operator=(const PayloadRowWriter&) = delete;

    // The number naming a column: the same for every record of the apply.
    int column_id(const QString& column);
    const QString& column_name(int id) const { return _columns[static_cast<std::size_t>(id)]; }
    int column_count() const { return static_cast<int>(_columns.size()); }

    // `ids` names the columns of `values`, entry by entry (column_id).
    void insert(const QString& uuid, const QString& updated_at, const SyncColumnValues& values,
                const std::vector<int>& ids);
    void rewrite(const QString& uuid, const QString& updated_at, const SyncColumnValues& values,
                 const std::vector<int>& ids);

private:
    sqlite3_stmt* statement(bool insert, const std::vector<int>& ids);
    void run(sqlite3_stmt* statement, const QString& first, const QString& second, const SyncColumnValues& values,
             bool values_first);
    void bind(sqlite3_stmt* statement, int index, const DatabaseValue& value);
    void bind_text(sqlite3_stmt* statement, int index, const QString& text);
    // Room for the UTF-8 of every text the statement binds, so that none moves meanwhile.
    void reserve_texts(const QString& first, const QString& second, const SyncColumnValues& values);

    sqlite3* _handle;
    std::string _table;  // quoted
    std::vector<QString> _columns;
    QHash<QString, int> _ids;
    std::string _shape;  // reused key of the statement looked up
    std::unordered_map<std::string, sqlite3_stmt*> _statements;
    // The texts of one statement as UTF-8, in one buffer kept for the apply.
    QStringEncoder _encoder;
    std::unique_ptr<char[]> _text;
    qsizetype _text_capacity = 0;
    char* _text_end = nullptr;
    std::vector<QByteArray> _odd_texts;
};

}  // namespace marivelt
