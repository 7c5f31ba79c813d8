#pragma once

#include "core/records/host_manager.h"
#include "core/records/snippet_manager.h"

namespace marivelt {

class Database;

// Prepares the database at start-up and holds the one HostManager and SnippetManager of
// the process. It closes the database at shutdown.
class Vault {
public:
    explicit Vault(Database& db);  // touches no file

    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // Builds or upgrades the schema; database errors are raised unchanged.
    void initialize();

    Database& database() { return _db; }
    HostManager& hosts() { return _hosts; }
    SnippetManager& snippets() { return _snippets; }

    void close();

private:
    Database& _db;
    HostManager _hosts;
    SnippetManager _snippets;
};

}  // namespace marivelt
