/*
 * Turns a single cell into the export's text, typed JSON or row id, working from the cell alone
 * without a cursor or column number. The cell's type picks the path: a matching class is read from
 * the cell's own members, null is answered at once, and the rest goes through value() and its
 * conversions.
 */
#include "core/sync/payload_export/export_cells.h"

#include "core/sync/payload_export/export_text.h"

#include <QByteArray>

namespace marivelt::export_cells {

namespace {

using CellType = Cell::Type;

// Reached only when the stored class does not match the declared type, so matching cells never pay
// for building a DatabaseValue.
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

// Null and empty text both come out as ""; field() is the one that keeps them apart.
std::string text(const Cell& cell) {
    switch (cell.type) {
        case CellType::TEXT:
            return export_text::from_utf8(cell.text());
        case CellType::NONE:
            return std::string();
        default:
            return cell.value().to_text().toStdString();
    }
}

PayloadJson field(const Cell& cell, SyncFieldType type) {
    const CellType stored = cell.type;
    if (stored == CellType::NONE) return nullptr;
    switch (type) {
        case SyncFieldType::INTEGER:
            if (stored == CellType::INTEGER) return cell.integer;
            break;
        case SyncFieldType::REAL:
            if (stored == CellType::REAL) return cell.real;
            break;
        case SyncFieldType::BOOLEAN:
            // Any nonzero integer is true: 2 exports as true, 0 as false.
            if (stored == CellType::INTEGER) return cell.integer != 0;
            break;
        case SyncFieldType::BYTES:
            if (stored == CellType::BYTES) {
                // The length comes from the cell's size, so zero bytes inside the data are encoded
                // like others.
                const QByteArray base64 =
                    QByteArray::fromRawData(cell.data, static_cast<qsizetype>(cell.size)).toBase64();
                return std::string(base64.constData(), static_cast<std::size_t>(base64.size()));
            }
            break;
        case SyncFieldType::TEXT:
            if (stored == CellType::TEXT) return export_text::from_utf8(cell.text());
            break;
    }
    return export_cells_converted(cell.value(), type);
}

// An integer cell is returned unchanged, 0 included; only null gives no id.
std::optional<std::int64_t> id(const Cell& cell) {
    switch (cell.type) {
        case CellType::NONE:
            return std::nullopt;
        case CellType::INTEGER:
            return cell.integer;
        default:
            return cell.value().to_int();
    }
}

}  // namespace marivelt::export_cells
