#pragma once

#include "core/database/database_cursor.h"
#include "core/sync/sync_entity.h"

#include <cstdint>
#include <optional>
#include <string>

namespace marivelt::export_cells {

// A column of the cursor's row as the export writes it, read straight from SQLite's own
// form when the column holds what it should. A value of another storage class takes the
// DatabaseValue conversions, so the result never differs from theirs.

// The text of the column as `value(column).to_text().toStdString()`: "" for null.
std::string text(const DatabaseCursor& row, int column);

// A typed field: null for null, else by its type (BYTES as base64).
PayloadJson field(const DatabaseCursor& row, int column, SyncFieldType type);

// A row id as `value(column).to_int()`; none for null.
std::optional<std::int64_t> id(const DatabaseCursor& row, int column);

}  // namespace marivelt::export_cells
