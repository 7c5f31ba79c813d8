#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace marivelt {

// Prepared statements of one connection kept for reuse by their SQL text, for a block
// that runs the same few statements thousands of times (a sync apply). Lent to a
// DatabaseConnection for that block; it must not outlive the connection's handle.
class StatementCache {
public:
    StatementCache() = default;
    ~StatementCache();

    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // Takes out the statement kept for this handle and text; none when there is none
    // (a nested use of the same text prepares its own).
    sqlite3_stmt* take(sqlite3* handle, std::string_view sql);
    // Resets a statement prepared on `handle` and keeps it; the cache finalizes it.
    void give_back(sqlite3* handle, std::string_view sql, sqlite3_stmt* statement);

private:
    sqlite3* _handle = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> _statements;
};

}  // namespace marivelt
