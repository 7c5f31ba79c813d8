#pragma once

#include "core/database/database_value.h"

#include <QString>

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

    // A column's storage class and its value read as that class, without a DatabaseValue:
    // for callers that turn many rows into something other than QStrings.
    enum class Type { NONE, INTEGER, REAL, TEXT, BYTES };
    Type type(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    // The UTF-8 bytes of a text column, or the bytes of a blob; valid until the cursor moves.
    std::string_view text(int column) const;
    std::string_view bytes(int column) const;

private:
    sqlite3_stmt* _statement;
};

}  // namespace marivelt
