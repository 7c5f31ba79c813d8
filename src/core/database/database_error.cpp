/*
 * Turns SQLite result codes into typed exceptions: the handle overload of raise gathers the
 * message and extended code, and the other picks the class by primary code.
 */
#include "core/database/database_error.h"

#include <sqlite3.h>

namespace marivelt {

bool DatabaseError::is_operational_code(int code) {
    // The low byte is the primary code: the extended SQLITE_IOERR_READ, 266, gives 10,
    // SQLITE_IOERR.
    switch (code & 0xff) {
        case SQLITE_ERROR:
        case SQLITE_PERM:
        case SQLITE_ABORT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_EMPTY:
        case SQLITE_SCHEMA:
            return true;
        default:
            return false;
    }
}

void DatabaseError::raise(sqlite3* handle, int code) {
    // Message and extended code describe the connection's latest call, so raise must come before
    // another call on it.
    const int extended = handle ? sqlite3_extended_errcode(handle) : code;
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    raise(message, code, extended);
}

void DatabaseError::raise(const std::string& message, int code, int extended_code) {
    const int primary = code & 0xff;
    if (primary == SQLITE_CONSTRAINT) throw IntegrityError(message, primary, extended_code);
    if (is_operational_code(primary)) throw OperationalError(message, primary, extended_code);
    throw DatabaseError(message, primary, extended_code);
}

}  // namespace marivelt
