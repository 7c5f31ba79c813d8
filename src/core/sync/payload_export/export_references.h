#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marivelt {

class DatabaseConnection;

// Row ids to sync_uuids (as exported, UTF-8) of the tables an export's references name,
// each table read once per export, on a connection of the export's state.
class ExportReferences {
public:
    // One table's sync_uuids by row id.
    class Uuids {
    public:
        const std::string* find(std::int64_t id) const;

    private:
        friend class ExportReferences;
        std::unordered_map<std::int64_t, std::string> _by_id;
        // Row ids are mostly dense from the first on: then looked up by position, unhashed.
        std::int64_t _first = 0;
        std::vector<const std::string*> _dense;
    };

    explicit ExportReferences(DatabaseConnection& connection) : _connection(connection) {}
    // Takes the tables `shared` holds from there: read by another connection of the same
    // committed state, and only read, from any thread, once built.
    ExportReferences(DatabaseConnection& connection, std::shared_ptr<const ExportReferences> shared)
        : _connection(connection), _shared(std::move(shared)) {}

    // Read on first use; the table stays valid for the object's life.
    const Uuids& table(const QString& name);
    // The table when it was read already.
    const Uuids* loaded(const QString& name) const;

private:
    DatabaseConnection& _connection;
    std::shared_ptr<const ExportReferences> _shared;
    std::map<QString, Uuids> _tables;
};

}  // namespace marivelt
