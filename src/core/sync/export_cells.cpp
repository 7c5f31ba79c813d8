/*
 * Turns one column of a cursor's row into the export's text, typed JSON or row id. Each reader
 * looks at the storage class first: the expected class is read directly from the cursor, null gets
 * its own answer, and any other class is built as a DatabaseValue and converted. No state is kept
 * between calls.
 */
#include "core/sync/export_cells.h"

#include "core/sync/export_text.h"

#include <QByteArray>

namespace marivelt::export_cells {

namespace {

using CellType = DatabaseCursor::Type;

// The fallback of field(), for a value whose storage class is not the declared type's own. TEXT
// leaves the switch for the shared return at the end.
PayloadJson export_cells_converted(const DatabaseValue& value, SyncFieldType type) {
    if (value.is_null()) return nullptr;
    switch (type) {
        case SyncFieldType::INTEGER:
            return value.to_int();
        case SyncFieldType::REAL:
            return value.to_double();
        case SyncFieldType::BOOLEAN:
            return value.to_bool();
        case SyncFieldType::BYTES:
            return value.to_bytes().toBase64().toStdString();
        case SyncFieldType::TEXT:
            break;
    }
    return value.to_text().toStdString();
}

}  // namespace

std::string text(const DatabaseCursor& row, int column) {
    switch (row.type(column)) {
        case CellType::TEXT:
            return export_text::from_utf8(row.text(column));
        case CellType::NONE:
            return std::string();
        default:
            return row.value(column).to_text().toStdString();
    }
}

PayloadJson field(const DatabaseCursor& row, int column, SyncFieldType type) {
    const CellType stored = row.type(column);
    // Tested before the declared type, so a null BOOLEAN stays null and does not become false.
    if (stored == CellType::NONE) return nullptr;
    switch (type) {
        case SyncFieldType::INTEGER:
            if (stored == CellType::INTEGER) return row.integer(column);
            break;
        case SyncFieldType::REAL:
            if (stored == CellType::REAL) return row.real(column);
            break;
        case SyncFieldType::BOOLEAN:
            if (stored == CellType::INTEGER) return row.integer(column) != 0;
            break;
        case SyncFieldType::BYTES:
            if (stored == CellType::BYTES) {
                const std::string_view bytes = row.bytes(column);
                // fromRawData only borrows the row's bytes; toBase64 makes the copy that outlives
                // them. The bytes 01 02 03 give "AQID".
                const QByteArray base64 =
                    QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
                return std::string(base64.constData(), static_cast<std::size_t>(base64.size()));
            }
            break;
        case SyncFieldType::TEXT:
            if (stored == CellType::TEXT) return export_text::from_utf8(row.text(column));
            break;
    }
    return export_cells_converted(row.value(column), type);
}

// An empty optional keeps a null reference apart from a stored id of 0.
std::optional<std::int64_t> id(const DatabaseCursor& row, int column) {
    switch (row.type(column)) {
        case CellType::NONE:
            return std::nullopt;
        case CellType::INTEGER:
            return row.integer(column);
        default:
            return row.value(column).to_int();
    }
}

}  // namespace marivelt::export_cells
