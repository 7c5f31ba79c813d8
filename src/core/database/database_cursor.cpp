#include "core/database/database_cursor.h"

#include <sqlite3.h>

namespace marivelt {

DatabaseCursor::Type DatabaseCursor::type(int column) const {
    switch (sqlite3_column_type(_statement, column)) {
        case SQLITE_INTEGER:
            return Type::INTEGER;
        case SQLITE_FLOAT:
            return Type::REAL;
        case SQLITE_TEXT:
            return Type::TEXT;
        case SQLITE_BLOB:
            return Type::BYTES;
        default:
            return Type::NONE;
    }
}

std::int64_t DatabaseCursor::integer(int column) const {
    return static_cast<std::int64_t>(sqlite3_column_int64(_statement, column));
}

double DatabaseCursor::real(int column) const {
    return sqlite3_column_double(_statement, column);
}

std::string_view DatabaseCursor::text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_statement, column));
    // The length is asked after the text, so that it counts the UTF-8 form.
    const int size = sqlite3_column_bytes(_statement, column);
    return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

std::string_view DatabaseCursor::bytes(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(_statement, column));
    const int size = sqlite3_column_bytes(_statement, column);
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

}  // namespace marivelt
