#pragma once

#include "core/database/database_value.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

struct sqlite3_stmt;

namespace marivelt {

// The current row of a running query, read in place: for callers that turn many rows
// straight into records without collecting DatabaseRow objects first.
class DatabaseCursor {
public:
    explicit DatabaseCursor(sqlite3_stmt* statement) : _statement(statement) {}

    int column_count() const;
    QString column_name(int column) const;
    DatabaseValue value(int column) const;

    // One column's value as SQLite holds it, read with one call into SQLite: for callers
    // that turn many rows into something other than DatabaseValues. Its text (UTF-8) or
    // bytes stay valid until the cursor moves.
    struct Cell {
        enum class Type { NONE, INTEGER, REAL, TEXT, BYTES };
        Type type = Type::NONE;
        std::int64_t integer = 0;
        double real = 0.0;
        const char* data = nullptr;  // TEXT and BYTES; may be null for an empty blob
        std::size_t size = 0;

        std::string_view text() const { return data ? std::string_view(data, size) : std::string_view(); }
        // What `value(column)` gives for the column.
        DatabaseValue value() const;
    };
    Cell cell(int column) const;

private:
    sqlite3_stmt* _statement;
};

}  // namespace marivelt
