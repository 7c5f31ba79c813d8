#pragma once

#include "core/database/database.h"
#include "core/database/database_cursor.h"
#include "core/database/database_row.h"
#include "core/database/database_value.h"
#include "utils/errors.h"
#include "utils/huge_pages.h"

#include <QString>
#include <QStringList>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace marivelt {

namespace record_detail {

inline DatabaseValue to_value(const QString& value) {
    return DatabaseValue(value);
}
inline DatabaseValue to_value(const QByteArray& value) {
    return DatabaseValue(value);
}
inline DatabaseValue to_value(bool value) {
    return DatabaseValue(value);
}
inline DatabaseValue to_value(int value) {
    return DatabaseValue(value);
}
inline DatabaseValue to_value(std::int64_t value) {
    return DatabaseValue(value);
}
template <typename T>
DatabaseValue to_value(const std::optional<T>& value) {
    return value ? to_value(*value) : DatabaseValue();
}

inline void from_value(DatabaseValue&& value, QString& field) {
    if (auto* text = std::get_if<QString>(&value.storage())) {
        field = std::move(*text);
    } else {
        field = value.to_text();
    }
}
inline void from_value(DatabaseValue&& value, QByteArray& field) {
    field = value.to_bytes();
}
inline void from_value(DatabaseValue&& value, bool& field) {
    field = value.to_bool();
}
inline void from_value(DatabaseValue&& value, int& field) {
    field = static_cast<int>(value.to_int());
}
inline void from_value(DatabaseValue&& value, std::int64_t& field) {
    field = value.to_int();
}
template <typename T>
void from_value(DatabaseValue&& value, std::optional<T>& field) {
    if (value.is_null()) {
        field.reset();
    } else {
        T inner{};
        from_value(std::move(value), inner);
        field = std::move(inner);
    }
}

// Whether `text` already holds the cell's text, told without decoding it: only ASCII is
// compared, and an empty cell never matches, so that an empty text is never taken for a null one.
inline bool holds_text(const QString& text, const DatabaseCursor::Cell& cell) {
    if (cell.size == 0 || text.size() != static_cast<qsizetype>(cell.size)) return false;
    const QChar* units = text.constData();
    for (std::size_t i = 0; i < cell.size; ++i) {
        const auto byte = static_cast<unsigned char>(cell.data[i]);
        if (byte >= 0x80 || units[i].unicode() != byte) return false;
    }
    return true;
}

// As from_value over the cell's value, without making one for the types a column most
// often holds: a long list reads each of its cells this way. `previous` is the same field
// of the row before, when there is one.
inline void from_cell(const DatabaseCursor::Cell& cell, QString& field, const QString* previous) {
    if (cell.type == DatabaseCursor::Cell::Type::TEXT) {
        // A long list repeats its defaults and its neighbours' values (protocols, batch
        // times): sharing those spares an allocation per cell and the memory the list keeps.
        if (previous && holds_text(*previous, cell)) {
            field = *previous;
        } else if (!holds_text(field, cell)) {
            field = QString::fromUtf8(cell.data, static_cast<qsizetype>(cell.size));
        }
    } else {
        from_value(cell.value(), field);
    }
}
inline void from_cell(const DatabaseCursor::Cell& cell, QByteArray& field, const QByteArray*) {
    if (cell.type == DatabaseCursor::Cell::Type::BYTES) {
        field = QByteArray(cell.data, static_cast<qsizetype>(cell.size));
    } else {
        from_value(cell.value(), field);
    }
}
template <typename T>
requires(std::same_as<T, bool> || std::same_as<T, int> ||
         std::same_as<T, std::int64_t>) void from_cell(const DatabaseCursor::Cell& cell, T& field, const T*) {
    if (cell.type == DatabaseCursor::Cell::Type::INTEGER) {
        if constexpr (std::same_as<T, bool>) {
            field = cell.integer != 0;
        } else {
            field = static_cast<T>(cell.integer);
        }
    } else {
        from_value(cell.value(), field);
    }
}
template <typename T>
void from_cell(const DatabaseCursor::Cell& cell, std::optional<T>& field, const std::optional<T>* previous) {
    if (cell.type == DatabaseCursor::Cell::Type::NONE) {
        field.reset();
    } else {
        from_cell(cell, field.has_value() ? *field : field.emplace(),
                  previous && previous->has_value() ? &**previous : nullptr);
    }
}

template <typename>
struct member_of;
template <typename R, typename T>
struct member_of<T R::*> {
    using record = R;
    using type = T;
};

}  // namespace record_detail

// One column of a table bound to the record field that mirrors it.
template <typename Record>
struct RecordColumn {
    const char* name;
    DatabaseValue (*get)(const Record&);
    void (*set)(Record&, DatabaseValue&&);
    // `previous`: the record read from the row before, or null.
    void (*set_cell)(Record&, const DatabaseCursor::Cell&, const Record* previous);
};

template <auto Member>
RecordColumn<typename record_detail::member_of<decltype(Member)>::record> record_column(const char* name) {
    using Record = typename record_detail::member_of<decltype(Member)>::record;
    return {name, [](const Record& record) { return record_detail::to_value(record.*Member); },
            [](Record& record, DatabaseValue&& value) { record_detail::from_value(std::move(value), record.*Member); },
            [](Record& record, const DatabaseCursor::Cell& cell, const Record* previous) {
                record_detail::from_cell(cell, record.*Member, previous ? &(previous->*Member) : nullptr);
            }};
}

// The columns of one table in their order, each bound to its record field: the one
// list from which selects, inserts, updates and the reading of rows are all made.
template <typename Record>
class RecordTable {
public:
    using Columns = std::vector<const RecordColumn<Record>*>;

    RecordTable(const char* table, std::vector<RecordColumn<Record>> columns)
        : _table(table), _columns(std::move(columns)) {}

    const char* table() const { return _table; }
    const std::vector<RecordColumn<Record>>& columns() const { return _columns; }

    // The named columns, in the order given.
    Columns pick(std::initializer_list<const char*> names) const {
        Columns picked;
        for (const char* name : names) picked.push_back(&find(name));
        return picked;
    }

    // The columns from `first` to `last` in table order, less those in `except`.
    Columns range(const char* first, const char* last, std::initializer_list<const char*> except = {}) const {
        Columns picked;
        bool inside = false;
        for (const auto& column : _columns) {
            if (std::string(column.name) == first) inside = true;
            bool skipped = false;
            for (const char* name : except) skipped = skipped || std::string(column.name) == name;
            if (inside && !skipped) picked.push_back(&column);
            if (std::string(column.name) == last) break;
        }
        return picked;
    }

    // "a, b, c" over every column, each prefixed with `alias.` when one is given.
    std::string select_list(const char* alias = nullptr) const {
        std::string list;
        for (const auto& column : _columns) {
            if (!list.empty()) list += ", ";
            if (alias) list += std::string(alias) + ".";
            list += column.name;
        }
        return list;
    }

    // INSERT INTO table (columns) VALUES (?, ...), with `extra` columns set to fixed SQL.
    std::string insert_sql(const Columns& columns) const {
        std::string names, marks;
        for (const auto* column : columns) {
            if (!names.empty()) names += ", ", marks += ", ";
            names += column->name;
            marks += "?";
        }
        return std::string("INSERT INTO ") + _table + " (" + names + ") VALUES (" + marks + ")";
    }

    // "a = ?, b = ?" for an UPDATE's SET clause.
    static std::string assignments(const Columns& columns) {
        std::string list;
        for (const auto* column : columns) {
            if (!list.empty()) list += ", ";
            list += std::string(column->name) + " = ?";
        }
        return list;
    }

    static DatabaseParams values(const Record& record, const Columns& columns) {
        DatabaseParams params;
        params.reserve(columns.size() + 1);
        for (const auto* column : columns) params.push_back(column->get(record));
        return params;
    }

    // A record from a row, by column name; columns the row lacks keep the record's defaults.
    Record read(DatabaseRow&& row) const { return read(std::move(row), mapping(row)); }

    std::vector<Record> read_all(std::vector<DatabaseRow>&& rows) const {
        std::vector<Record> records;
        records.reserve(rows.size());
        if (rows.empty()) return records;
        const std::vector<int> positions = mapping(rows.front());
        for (auto& row : rows) records.push_back(read(std::move(row), positions));
        return records;
    }

    // Runs an unlocked query and turns each row into a record in place. `expected_rows`, when the
    // caller knows it, sizes the list once: records are large, and every growth would move them all.
    std::vector<Record> fetch_all(Database& db, std::string_view sql, const DatabaseParams& params = {},
                                  size_t expected_rows = 0) const {
        std::vector<Record> records;
        records.reserve(expected_rows);
        advise_huge_pages(records.data(), records.capacity() * sizeof(Record));
        populate_pages(records.data(), records.capacity() * sizeof(Record));
        std::vector<int> positions;
        db.query(sql, params, [&](const DatabaseCursor& cursor) {
            if (positions.empty()) positions = mapping(cursor);
            Record& record = records.emplace_back();
            read_into(record, cursor, positions, records.size() > 1 ? &records[records.size() - 2] : nullptr);
        });
        return records;
    }

    // The position of each of this table's columns in the cursor's rows (-1: absent).
    std::vector<int> mapping(const DatabaseCursor& cursor) const {
        std::vector<int> positions(_columns.size(), -1);
        const int count = cursor.column_count();
        for (int c = 0; c < count; ++c) {
            const QByteArray name = cursor.column_name(c).toUtf8();
            for (size_t i = 0; i < _columns.size(); ++i) {
                if (positions[i] < 0 && name == _columns[i].name) {
                    positions[i] = c;
                    break;
                }
            }
        }
        return positions;
    }

    Record read(const DatabaseCursor& cursor, const std::vector<int>& positions) const {
        Record record;
        read_into(record, cursor, positions);
        return record;
    }

    // Sets the fields of a default record from the cursor's row; the fields of `previous`, the
    // record of an earlier row, lend their text to equal cells.
    void read_into(Record& record, const DatabaseCursor& cursor, const std::vector<int>& positions,
                   const Record* previous = nullptr) const {
        for (size_t i = 0; i < _columns.size(); ++i) {
            if (positions[i] >= 0) _columns[i].set_cell(record, cursor.cell(positions[i]), previous);
        }
    }

private:
    const RecordColumn<Record>& find(const char* name) const {
        for (const auto& column : _columns) {
            if (std::string(column.name) == name) return column;
        }
        throw InvalidArgumentError(std::string("No column ") + name + " in " + _table);
    }

    std::vector<int> mapping(const DatabaseRow& row) const {
        std::vector<int> positions;
        positions.reserve(_columns.size());
        for (const auto& column : _columns) positions.push_back(row.index_of(QString::fromLatin1(column.name)));
        return positions;
    }

    Record read(DatabaseRow&& row, const std::vector<int>& positions) const {
        Record record;
        auto& values = row.values();
        for (size_t i = 0; i < _columns.size(); ++i) {
            const int position = positions[i];
            if (position >= 0 && position < static_cast<int>(values.size())) {
                _columns[i].set(record, std::move(values[static_cast<size_t>(position)]));
            }
        }
        return record;
    }

    const char* _table;
    std::vector<RecordColumn<Record>> _columns;
};

}  // namespace marivelt
