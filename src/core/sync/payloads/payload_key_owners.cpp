#include "core/sync/payloads/payload_key_owners.h"

#include "core/database/database_connection.h"

#include <functional>

namespace marivelt {

namespace {

// Below this many records a probe per record costs less than reading every key.
constexpr std::size_t KEY_OWNERS_READ_ONE_BY_ONE = 2000;

std::string key_owners_quoted(const QString& name) {
    return "\"" + name.toStdString() + "\"";
}

}  // namespace

std::size_t PayloadKeyOwners::KeyHash::operator()(const Key& key) const {
    std::size_t hash = 0;
    for (const std::int64_t id : key) hash = hash * 1000003 ^ std::hash<std::int64_t>()(id);
    return hash;
}

PayloadKeyOwners::PayloadKeyOwners(DatabaseConnection& connection, const SyncEntity& entity, std::size_t records,
                                   bool kept_current)
    : _connection(connection), _entity(entity) {
    if (entity.replaces_same_key.isEmpty()) return;
    std::string matching;
    for (const QString& column : entity.replaces_same_key) matching += key_owners_quoted(column) + " = ? AND ";
    matching += "(sync_uuid IS NULL OR sync_uuid <> ?)";
    const std::string table = key_owners_quoted(entity.table);
    _delete_sql = "DELETE FROM " + table + " WHERE " + matching;
    _probe_sql = "SELECT 1 FROM " + table + " WHERE " + matching;
    _in_memory = kept_current && records >= KEY_OWNERS_READ_ONE_BY_ONE;
    if (_in_memory) read_owners();
}

void PayloadKeyOwners::read_owners() {
    std::string sql = "SELECT ";
    for (const QString& column : _entity.replaces_same_key) sql += key_owners_quoted(column) + ", ";
    sql += "sync_uuid FROM " + key_owners_quoted(_entity.table);
    const int width = static_cast<int>(_entity.replaces_same_key.size());
    _connection.query(sql, {}, [&](const DatabaseCursor& row) {
        Key key;
        for (int i = 0; i < width; ++i) {
            const DatabaseValue value = row.value(i);
            // Only a row id equals a row id: a row holding anything else is no owner of one.
            if (!value.is_integer()) return;
            key.push_back(value.to_int());
        }
        const DatabaseValue uuid = row.value(width);
        _owners.insert_or_assign(std::move(key), uuid.is_null() ? QString() : uuid.to_text());
    });
}

std::vector<DatabaseValue> PayloadKeyOwners::key_of(const SyncColumnValues& values) const {
    std::vector<DatabaseValue> key;
    for (const QString& column : _entity.replaces_same_key) {
        DatabaseValue found;
        for (const auto& [name, value] : values) {
            if (name == column) found = value;
        }
        key.push_back(std::move(found));
    }
    return key;
}

bool PayloadKeyOwners::claim(const std::vector<DatabaseValue>& key, const QString& uuid) {
    Key ids;
    for (const DatabaseValue& value : key) {
        if (!value.is_integer()) break;
        ids.push_back(value.to_int());
    }
    if (_in_memory && ids.size() == key.size()) {
        auto [owner, added] = _owners.try_emplace(std::move(ids), uuid);
        if (added || owner->second == uuid) return false;
        owner->second = uuid;  // the record holds the key from here on
        return true;
    }
    // Looked for first: a read costs less than a delete that finds nothing, as it does for
    // nearly every record.
    DatabaseParams params(key.begin(), key.end());
    params.emplace_back(uuid);
    bool held = false;
    _connection.query(_probe_sql, params, [&](const DatabaseCursor&) { held = true; });
    return held;
}

void PayloadKeyOwners::take_over(const SyncColumnValues& values, const QString& uuid) {
    if (_entity.replaces_same_key.isEmpty()) return;
    const std::vector<DatabaseValue> key = key_of(values);
    // No row holds a null key: SQL's equality never matches it.
    for (const DatabaseValue& value : key) {
        if (value.is_null()) return;
    }
    if (!claim(key, uuid)) return;
    DatabaseParams params(key.begin(), key.end());
    params.emplace_back(uuid);
    _connection.execute(_delete_sql, params);
}

}  // namespace marivelt
