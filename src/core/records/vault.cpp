/*
 * Hands one database to both record managers and runs its start-up and close; the Database must
 * outlive this object.
 */
#include "core/records/vault.h"

#include "core/database/database.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger vault_log("marivelt.core.vault");

}  // namespace

Vault::Vault(Database& db) : _db(db), _hosts(db), _snippets(db) {}

void Vault::initialize() {
    _db.initialize();
    vault_log.info("Vault initialized");
}

void Vault::close() {
    _db.close();
}

}  // namespace marivelt
