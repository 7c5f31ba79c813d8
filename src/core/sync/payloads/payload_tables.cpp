/*
 * Walks the entity descriptions twice to sort table names into two lists that share no name and
 * hold none twice.
 */
#include "core/sync/payloads/payload_tables.h"

#include <algorithm>

namespace marivelt {

namespace {

void add_table(std::vector<std::string>& tables, const QString& table) {
    std::string name = table.toStdString();
    if (std::find(tables.begin(), tables.end(), name) == tables.end()) tables.push_back(std::move(name));
}

}  // namespace

PayloadTables payload_tables(const SyncPayloadSpec& spec) {
    PayloadTables tables;
    tables.read.push_back("sync_tombstones");
    for (const SyncEntity& entity : spec.entities) {
        add_table(tables.read, entity.table);
        for (const QString& table : entity.export_reads) add_table(tables.read, table);
    }
    // This pass needs the finished read list, as a reference may name a later entity's table. In
    // the records payload hosts refers to groups_, which stays out of referred, while identities,
    // named by two entities, enters once.
    for (const SyncEntity& entity : spec.entities) {
        for (const SyncReference& reference : entity.references) {
            const std::string name = reference.table.toStdString();
            if (std::find(tables.read.begin(), tables.read.end(), name) == tables.read.end())
                add_table(tables.referred, reference.table);
        }
    }
    return tables;
}

}  // namespace marivelt
