/*
 * Keeps idle prepared statements by SQL text for a single connection handle; take removes the
 * entry, so a statement in use has one holder, and the destructor finalizes those at rest.
 */
#include "core/database/statement_cache.h"

#include <sqlite3.h>

namespace marivelt {

StatementCache::~StatementCache() {
    for (const auto& [sql, statement] : _statements) sqlite3_finalize(statement);
}

sqlite3_stmt* StatementCache::take(sqlite3* handle, std::string_view sql) {
    if (handle != _handle) return nullptr;
    const auto found = _statements.find(std::string(sql));
    if (found == _statements.end()) return nullptr;
    sqlite3_stmt* statement = found->second;
    _statements.erase(found);
    return statement;
}

void StatementCache::give_back(sqlite3* handle, std::string_view sql, sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (_handle && handle != _handle) {
        sqlite3_finalize(statement);
        return;
    }
    _handle = handle;
    const auto [slot, added] = _statements.emplace(std::string(sql), statement);
    // A nested use has already given back the same text: that statement stays and this one is
    // finalized.
    if (!added) sqlite3_finalize(statement);
}

}  // namespace marivelt
