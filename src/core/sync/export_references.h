#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace marivelt {

class DatabaseConnection;

// Row ids to sync_uuids (as exported, UTF-8) of the tables an export's references name,
// each table read once per export on the export's connection.
class ExportReferences {
public:
    using UuidsById = std::unordered_map<std::int64_t, std::string>;

    explicit ExportReferences(DatabaseConnection& connection) : _connection(connection) {}

    // Read on first use; the map stays valid for the object's life.
    const UuidsById& table(const QString& name);

private:
    DatabaseConnection& _connection;
    std::map<QString, UuidsById> _tables;
};

}  // namespace marivelt
