#pragma once

#include <stdexcept>
#include <string>

struct sqlite3;

namespace marivelt {

// An SQLite failure, carrying SQLite's own message and result code.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, int code, int extended_code)
        : std::runtime_error(message), _code(code), _extended_code(extended_code) {}

    int code() const { return _code; }                    // primary result code (SQLITE_BUSY, ...)
    int extended_code() const { return _extended_code; }  // extended result code

    // The codes of failures that a fresh, empty database would cure (cannot open, locked,
    // I/O, read-only, no such table or column, ...): start-up offers to start over on them.
    static bool is_operational_code(int code);

    // Throws the typed error for a failed call on the connection.
    [[noreturn]] static void raise(sqlite3* handle, int code);
    [[noreturn]] static void raise(const std::string& message, int code, int extended_code);

private:
    int _code;
    int _extended_code;
};

// An operational failure (see DatabaseError::is_operational_code).
class OperationalError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// A constraint refused the change (not null, unique, check, foreign key).
class IntegrityError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

}  // namespace marivelt
