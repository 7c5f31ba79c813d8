#pragma once

#include "core/database/database_value.h"

#include <QString>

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

private:
    sqlite3_stmt* _statement;
};

}  // namespace marivelt
