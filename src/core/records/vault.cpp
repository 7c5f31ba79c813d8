#include "core/records/vault.h"

#include "core/database/database.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger log("marivelt.core.vault");

}  // namespace

Vault::Vault(Database& db) : _db(db), _hosts(db), _snippets(db) {}

void Vault::initialize() {
    _db.initialize();
    log.info("Vault initialized");
}

void Vault::close() {
    _db.close();
}

}  // namespace marivelt
