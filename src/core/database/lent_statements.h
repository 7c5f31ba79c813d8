#pragma once

#include "core/database/database_connection.h"
#include "core/database/statement_cache.h"

namespace marivelt {

// Lends a statement cache of its own to a connection for one block of reads or writes
// that run the same statements many times; taken back however the block ends.
class LentStatements {
public:
    explicit LentStatements(DatabaseConnection& connection) : _connection(connection) {
        _connection.use_statement_cache(&_cache);
    }
    ~LentStatements() { _connection.use_statement_cache(nullptr); }

    LentStatements(const LentStatements&) = delete;
    LentStatements& operator=(const LentStatements&) = delete;

private:
    DatabaseConnection& _connection;
    StatementCache _cache;
};

}  // namespace marivelt
