#pragma once

#include "core/database/database_cursor.h"
#include "core/sync/payloads/sync_entity.h"

#include <cstdint>
#include <optional>
#include <string>

namespace marivelt::export_cells {

// A column's cell as the export writes it, read straight from SQLite's own form when the
// cell holds what it should. A value of another storage class takes the DatabaseValue
// conversions, so the result never differs from theirs.
using Cell = DatabaseCursor::Cell;

// The cell's text as `value().to_text().toStdString()`: "" for null.
std::string text(const Cell& cell);

// A typed field: null for null, else by its type (BYTES as base64).
PayloadJson field(const Cell& cell, SyncFieldType type);

// A row id as `value().to_int()`; none for null.
std::optional<std::int64_t> id(const Cell& cell);

}  // namespace marivelt::export_cells
