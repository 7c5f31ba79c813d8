#include "core/database/database_cursor.h"

#include <QByteArray>

#include <sqlite3.h>

namespace marivelt {

DatabaseCursor::Cell DatabaseCursor::cell(int column) const {
    // A cursor only lives inside DatabaseConnection::query, which holds the connection's
    // mutex for the whole statement: the column's value is read under it, so the value
    // calls need not take it again for each part, as the column calls do.
    sqlite3_value* value = sqlite3_column_value(_statement, column);
    Cell cell;
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            cell.type = Cell::Type::INTEGER;
            cell.integer = static_cast<std::int64_t>(sqlite3_value_int64(value));
            break;
        case SQLITE_FLOAT:
            cell.type = Cell::Type::REAL;
            cell.real = sqlite3_value_double(value);
            break;
        case SQLITE_TEXT:
            cell.type = Cell::Type::TEXT;
            cell.data = reinterpret_cast<const char*>(sqlite3_value_text(value));
            // Asked after the text, so that it counts the UTF-8 form.
            cell.size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            break;
        case SQLITE_BLOB:
            cell.type = Cell::Type::BYTES;
            cell.data = static_cast<const char*>(sqlite3_value_blob(value));
            cell.size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            break;
        default:
            break;
    }
    return cell;
}

DatabaseValue DatabaseCursor::Cell::value() const {
    switch (type) {
        case Type::INTEGER:
            return DatabaseValue(integer);
        case Type::REAL:
            return DatabaseValue(real);
        case Type::TEXT:
            return DatabaseValue(QString::fromUtf8(data, static_cast<qsizetype>(size)));
        case Type::BYTES:
            return DatabaseValue(QByteArray(data, static_cast<qsizetype>(size)));
        case Type::NONE:
            break;
    }
    return DatabaseValue();
}

}  // namespace marivelt
