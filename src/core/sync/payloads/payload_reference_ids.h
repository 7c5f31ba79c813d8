#pragma once

#include "core/database/database_value.h"
#include "core/sync/payloads/sync_uuid_ids.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace marivelt {

class DatabaseConnection;

// Sync_uuids to row ids of the tables an entity refers to, read once per entity: the
// tables applied before it no longer change. A reference into the entity's own table is
// looked up live, since its rows change while it is applied.
class PayloadReferenceIds {
public:
    PayloadReferenceIds(DatabaseConnection& connection, const QString& own_table)
        : _connection(connection), _own_table(own_table) {}

    std::optional<DatabaseValue> find(const QString& table, const std::string& uuid);

private:
    DatabaseConnection& _connection;
    QString _own_table;
    std::map<QString, SyncUuidIds> _tables;
};

}  // namespace marivelt
