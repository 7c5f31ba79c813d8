#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marivelt {

class DatabaseConnection;

// Which sync_uuid holds each key of an entity's `replaces_same_key` columns (a link's
// host and tag), so that a record taking over a key that a local row holds under another
// sync_uuid replaces that row. For a long list the table's keys are read once and kept
// current as records are applied; otherwise, and for keys that are not row ids, each
// record asks the database.
class PayloadKeyOwners {
public:
    // `records`: how many records the pass applies; `kept_current`: whether the pass
    // either applies them all or is rolled back whole, so the keys read stay true.
    PayloadKeyOwners(DatabaseConnection& connection, const SyncEntity& entity, std::size_t records, bool kept_current);

    // Deletes the local row that holds the key of `values` under another sync_uuid than
    // `uuid`; the record is about to be written with that key.
    void take_over(const SyncColumnValues& values, const QString& uuid);

private:
    using Key = std::vector<std::int64_t>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    std::vector<DatabaseValue> key_of(const SyncColumnValues& values) const;
    void read_owners();
    // Notes `uuid` as the key's owner from here on; true when a local row may hold the
    // key under another sync_uuid.
    bool claim(const std::vector<DatabaseValue>& key, const QString& uuid);

    DatabaseConnection& _connection;
    const SyncEntity& _entity;
    std::string _delete_sql;
    std::string _probe_sql;
    bool _in_memory = false;
    std::unordered_map<Key, QString, KeyHash> _owners;  // key -> sync_uuid ("" for a row without one)
};

}  // namespace marivelt
