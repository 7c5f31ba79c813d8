/*
 * Writes a merged payload into the local database, entity by entity in the order of the spec, so
 * that references can point to rows applied earlier. For each entity it reads the local rows,
 * inserts or updates the records that differ, runs the hook for links between records, and then
 * deletes what the tombstones name. Rows that changed since the export are left alone for a later
 * run. The tombstones themselves are stored after all entities. A transaction is begun when none
 * is open but is not committed here, so that falls to the caller.
 */
#include "core/sync/payload_store.h"

#include "core/database/database.h"
#include "core/database/statement_cache.h"
#include "core/sync/sync_time.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

namespace marivelt {

// The pointer leads into this spec's own list and is valid only as long as that list; an unknown
// type gives nullptr.
const SyncEntity* SyncPayloadSpec::entity(const QString& entity_type) const {
    for (const SyncEntity& candidate : entities) {
        if (candidate.entity_type == entity_type) return &candidate;
    }
    return nullptr;
}

namespace payload_store {

namespace {

const Logger payload_store_log("marivelt.core.sync.payload_store");

// Table and column names cannot be bound as parameters, so they are put into the statement as
// quoted identifiers.
std::string quoted(const QString& name) {
    return "\"" + name.toStdString() + "\"";
}

// The exception is what rolls back the savepoint around the record. In the pass with one savepoint
// per record it ends as a warning and a count in not_applied.
[[noreturn]] void refuse(const SyncEntity& entity, const QString& uuid, const QString& why) {
    throw InvalidArgumentError(QStringLiteral("Cannot apply %1 %2: %3").arg(entity.entity_type, uuid, why));
}

// Converts one JSON member to the column's type or refuses the record. JSON null becomes a
// database null for every type, so whether null is allowed is left to the required list and the
// schema.
DatabaseValue field_to_value(const SyncEntity& entity, const QString& uuid, const SyncField& field,
                             const PayloadJson& value) {
    if (value.is_null()) return {};
    if (value.is_object() || value.is_array()) refuse(entity, uuid, field.name + " is not a single value");
    switch (field.type) {
        case SyncFieldType::INTEGER:
            // Must come before the integer test, which is also true for unsigned numbers. The
            // value 9223372036854775808 is one above the signed maximum and is refused instead of
            // turning negative.
            if (value.is_number_unsigned()) {
                if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                    refuse(entity, uuid, field.name + " is out of range");
                return value.get<std::int64_t>();
            }
            if (value.is_number_integer()) return value.get<std::int64_t>();
            if (value.is_boolean()) return value.get<bool>();
            if (value.is_number()) {
                // Only a whole number well inside the 64-bit range converts exactly.
                const double number = value.get<double>();
                // 3.0 is stored as 3, while 3.5 is refused. The limit lies a little under 2^63,
                // about 9.223e18, because casting a double outside the 64-bit range is undefined.
                if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9.2e18)
                    refuse(entity, uuid, field.name + " is out of range");
                return static_cast<std::int64_t>(number);
            }
            break;
        case SyncFieldType::REAL:
            if (value.is_number()) return value.get<double>();
            break;
        case SyncFieldType::BOOLEAN:
            if (value.is_boolean()) return value.get<bool>();
            // Zero is false and any other number is true, so 2 and 0.5 both count as true.
            if (value.is_number()) return value.get<double>() != 0.0;
            break;
        case SyncFieldType::BYTES: {
            if (!value.is_string()) break;
            // With this option a character outside the alphabet makes the decoding fail; without
            // it Qt would skip the character and return altered bytes.
            const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.get<std::string>()),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) refuse(entity, uuid, field.name + " is not base64 text");
            return *decoded;
        }
        case SyncFieldType::TEXT:
            if (value.is_string()) return QString::fromStdString(value.get<std::string>());
            // Other single values are kept as their JSON text: the number 12 becomes "12" and true
            // becomes "true".
            return QString::fromStdString(value.dump());
    }
    refuse(entity, uuid, field.name + " has the wrong type");
}

// Loose equality of a stored value and the value an apply would write.
bool same_value(const DatabaseValue& stored, const DatabaseValue& written) {
    // A null equals only another null, so a change between null and empty text still counts as a
    // change.
    if (stored.is_null() || written.is_null()) return stored.is_null() == written.is_null();
    if (stored.is_bytes() || written.is_bytes()) return stored.to_bytes() == written.to_bytes();
    // Integers and reals are compared as numbers, so a stored 1 matches a written 1.0 and causes
    // no update.
    if ((stored.is_integer() || stored.is_real()) && (written.is_integer() || written.is_real()))
        return stored.to_double() == written.to_double();
    return stored.to_text() == written.to_text();
}

// One row in two forms: by column name, for comparing with the values of a record, and in column
// order, for comparing with the row as it was exported.
struct LocalRow {
    QString updated_at;
    std::vector<DatabaseValue> stored;  // every column, as read
    std::map<QString, DatabaseValue> columns;
};

std::string synced_rows_sql(const SyncEntity& entity) {
    return "SELECT * FROM " + quoted(entity.table) + " WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''";
}

// Fewer rows than this named by an apply are read one by one, more with one scan.
constexpr std::size_t ROWS_READ_ONE_BY_ONE = 2000;

// The local rows an apply may touch: those the payload's records and tombstones of the
// entity name (every synchronised row when they are many).
std::map<QString, LocalRow> read_local_rows(DatabaseConnection& connection, const SyncEntity& entity,
                                            const std::set<QString>& named) {
    std::map<QString, LocalRow> rows;
    const auto keep = [&rows](DatabaseRow&& row) {
        LocalRow local;
        // Normalised so that a mere difference in notation does not make the row look older or
        // newer than the record.
        local.updated_at = sync_time::normalize_ts(row.value(u"updated_at").to_text());
        // The columns and the uuid are copied out before the row's values are moved into stored.
        for (int i = 0; i < row.size(); ++i) local.columns[row.column_names()[i]] = row[i];
        const QString uuid = row["sync_uuid"].to_text();
        local.stored = std::move(row.values());
        rows[uuid] = std::move(local);
    };
    // The scan may return rows the payload does not name. They do no harm, since later lookups go
    // by uuid.
    if (named.size() >= ROWS_READ_ONE_BY_ONE) {
        connection.for_each_row(synced_rows_sql(entity), {}, keep);
        return rows;
    }
    const std::string one = "SELECT * FROM " + quoted(entity.table) + " WHERE sync_uuid = ?";
    for (const QString& uuid : named) {
        // A record without a uuid has no local row to find; the scan leaves out empty uuids as
        // well.
        if (!uuid.isEmpty()) connection.for_each_row(one, {uuid}, keep);
    }
    return rows;
}

// Lends a statement cache to the connection for one apply.
class ApplyStatements {
public:
    explicit ApplyStatements(DatabaseConnection& connection) : _connection(connection) {
        _connection.use_statement_cache(&_cache);
    }
    // The connection holds a pointer to the cache, so it is detached before the cache member is
    // destroyed. A copy would detach it too early, which is why copying is disabled.
    ~ApplyStatements() { _connection.use_statement_cache(nullptr); }
    ApplyStatements(const ApplyStatements&) = delete;
    ApplyStatements& operator=(const ApplyStatements&) = delete;

private:
    DatabaseConnection& _connection;
    StatementCache _cache;
};

// Sync_uuids to row ids of the tables an entity refers to, read once per entity: the
// tables applied before it no longer change. A reference into the entity's own table is
// looked up live, since its rows change while it is applied.
class IdsByUuid {
public:
    IdsByUuid(DatabaseConnection& connection, const QString& own_table)
        : _connection(connection), _own_table(own_table) {}

    std::optional<DatabaseValue> find(const QString& table, const QString& uuid) {
        if (table == _own_table) {
            const std::optional<DatabaseRow> target =
                _connection.fetchone("SELECT id FROM " + quoted(table) + " WHERE sync_uuid = ?", {uuid});
            if (!target) return std::nullopt;
            return (*target)[0];
        }
        auto loaded = _tables.find(table);
        // Loaded at the first lookup and not read again, so the table must already hold its final
        // rows by then. In the spec, an entity therefore has to come after those it refers to.
        if (loaded == _tables.end()) {
            QHash<QString, std::int64_t> ids;
            _connection.for_each_row("SELECT id, sync_uuid FROM " + quoted(table) + " WHERE sync_uuid IS NOT NULL", {},
                                     [&](DatabaseRow&& row) { ids.insert(row[1].to_text(), row[0].to_int()); });
            loaded = _tables.emplace(table, std::move(ids)).first;
        }
        const auto found = loaded->second.constFind(uuid);
        if (found == loaded->second.constEnd()) return std::nullopt;
        return DatabaseValue(*found);
    }

private:
    DatabaseConnection& _connection;
    QString _own_table;
    std::map<QString, QHash<QString, std::int64_t>> _tables;
};

}  // namespace

// Without exported, no row is treated as changed meanwhile. The parameter whole is the payload
// handed to after_records, for a merged that holds just a part of it; when null, merged serves for
// both.
SyncStats apply_payload(DatabaseConnection& connection, const SyncPayloadSpec& spec, const PayloadJson& merged,
                        const RowSnapshots* exported, const PayloadJson* whole) {
    SyncStats stats;
    const ApplyStatements statements(connection);
    // Savepoints need the one transaction the payload is applied in.
    if (!connection.in_transaction()) connection.begin();
    // Stands in for missing lists. The loops bind references to it, so it has to live as long as
    // the function.
    const PayloadJson empty = PayloadJson::array();
    const PayloadJson& tombstones = merged.contains("tombstones") ? merged["tombstones"] : empty;
    const PayloadJson& whole_payload = whole ? *whole : merged;
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        std::set<QString> named;
        for (const PayloadJson& record : merged.contains(key) ? merged[key] : empty)
            named.insert(QString::fromStdString(record.value("sync_uuid", std::string())));
        for (const PayloadJson& tombstone : tombstones) {
            if (tombstone.value("entity_type", std::string()) == key)
                named.insert(QString::fromStdString(tombstone.value("sync_uuid", std::string())));
        }
        // Read once, before the entity's first write, and not updated afterwards. Every later
        // check of an entity's rows, including the one before a deletion, sees the state from
        // before the apply.
        const std::map<QString, LocalRow> local_rows = read_local_rows(connection, entity, named);
        IdsByUuid ids(connection, entity.table);
        const std::map<QString, std::vector<DatabaseValue>>* exported_rows = nullptr;
        if (exported) {
            const auto found = exported->find(entity.entity_type);
            if (found != exported->end()) exported_rows = &found->second;
        }
        // Compares the row as exported with the row as just read, column by column. A row that
        // exists on one side only has been added or deleted in between and counts as changed; one
        // missing from both does not.
        const auto changed_since_export = [&](const QString& uuid) {
            if (!exported_rows) return false;
            const auto before = exported_rows->find(uuid);
            const auto now = local_rows.find(uuid);
            if (before == exported_rows->end() || now == local_rows.end())
                return (before == exported_rows->end()) != (now == local_rows.end());
            return before->second != now->second.stored;
        };
        std::set<std::string> left_for_next_run;
        // Each uuid may occur once in merged: local_rows does not learn of rows inserted here, so
        // a second record for a new uuid would be inserted again. With one_by_one false, the first
        // exception ends the pass and goes to the caller of the lambda.
        const auto apply_records = [&](bool one_by_one) {
            for (const PayloadJson& record : merged.contains(key) ? merged[key] : empty) {
                const QString uuid = QString::fromStdString(record.value("sync_uuid", std::string()));
                const QString updated_at = QString::fromStdString(record.value("updated_at", std::string()));
                // Writing the record now would overwrite an edit that the merge has not seen.
                if (changed_since_export(uuid)) {
                    left_for_next_run.insert(uuid.toStdString());
                    continue;
                }
                const auto apply_record = [&] {
                    for (const QString& required : entity.required) {
                        if (!record.contains(required.toStdString()) || record[required.toStdString()].is_null())
                            refuse(entity, uuid, "the record has no " + required);
                    }
                    SyncColumnValues values;
                    for (const SyncField& field : entity.fields) {
                        const auto found = record.find(field.name.toStdString());
                        // A field the record lacks gets no entry in values, so an update leaves
                        // that column as it is.
                        if (found != record.end())
                            values.emplace_back(field.name, field_to_value(entity, uuid, field, *found));
                    }
                    bool skip = false;
                    for (const SyncReference& reference : entity.references) {
                        const auto found = record.find(reference.field.toStdString());
                        const bool absent = found == record.end() || found->is_null();
                        if (absent && reference.missing == MissingReference::SKIP_RECORD) {
                            skip = true;
                            break;
                        }
                        // An absent reference leaves the column untouched, while an explicit null
                        // clears it.
                        if (found == record.end()) continue;
                        if (found->is_null()) {
                            values.emplace_back(reference.column, DatabaseValue());
                            continue;
                        }
                        if (!found->is_string()) refuse(entity, uuid, reference.field + " is not a sync_uuid");
                        const std::optional<DatabaseValue> target =
                            ids.find(reference.table, QString::fromStdString(found->get<std::string>()));
                        if (target) {
                            values.emplace_back(reference.column, *target);
                        } else if (reference.missing == MissingReference::SKIP_RECORD) {
                            skip = true;
                        } else {
                            // The record is still applied when its target is unknown, with the
                            // reference emptied.
                            values.emplace_back(reference.column, DatabaseValue());
                        }
                    }
                    if (skip) return;
                    // Runs before the comparison with the local row, so it is called for unchanged
                    // records too. Returning false drops the record without counting it.
                    if (entity.on_apply && !entity.on_apply(connection, record, values)) return;

                    const auto local = local_rows.find(uuid);
                    if (local != local_rows.end()) {
                        // The write is skipped only when the time and each value match the stored
                        // row, so applying the same payload twice reports no updates the second
                        // time. A column the row does not have counts as a difference.
                        bool same = local->second.updated_at == updated_at;
                        for (const auto& [column, value] : values) {
                            if (!same) break;
                            const auto stored = local->second.columns.find(column);
                            same = stored != local->second.columns.end() && same_value(stored->second, value);
                        }
                        // Asked last, and only when the columns agree, for differences that the
                        // row itself does not show.
                        if (same && entity.differs) same = !entity.differs(connection, record);
                        if (same) return;
                        // Each column adds a trailing comma that updated_at closes, so the
                        // statement is valid even with no values. For one column it reads SET
                        // "name" = ?, updated_at = ? WHERE sync_uuid = ?, with the parameters in
                        // that order.
                        std::string sql = "UPDATE " + quoted(entity.table) + " SET ";
                        DatabaseParams params;
                        for (const auto& [column, value] : values) {
                            sql += quoted(column) + " = ?, ";
                            params.push_back(value);
                        }
                        sql += "updated_at = ? WHERE sync_uuid = ?";
                        params.push_back(updated_at);
                        params.push_back(uuid);
                        connection.execute(sql, params);
                        // Inside the savepoint and before the count, so a failure here undoes the
                        // row and leaves the record uncounted.
                        if (entity.after_write) entity.after_write(connection, record);
                        ++stats.updated;
                    } else {
                        std::string columns = "sync_uuid, updated_at";
                        std::string marks = "?, ?";
                        // The two fixed parameters come first, matching the columns and marks
                        // already in the texts; each value then extends all three together.
                        DatabaseParams params{uuid, updated_at};
                        for (const auto& [column, value] : values) {
                            columns += ", " + quoted(column);
                            marks += ", ?";
                            params.push_back(value);
                        }
                        connection.execute(
                            "INSERT INTO " + quoted(entity.table) + " (" + columns + ") VALUES (" + marks + ")",
                            params);
                        if (entity.after_write) entity.after_write(connection, record);
                        ++stats.added;
                    }
                };
                if (!one_by_one) {
                    apply_record();
                    continue;
                }
                connection.execute("SAVEPOINT sync_record");
                try {
                    apply_record();
                    connection.execute("RELEASE sync_record");
                } catch (const std::exception& error) {
                    // Rolling back to a savepoint undoes the changes but keeps the savepoint open,
                    // so it is also released. Otherwise one would pile up for every refused
                    // record.
                    connection.execute("ROLLBACK TO sync_record");
                    connection.execute("RELEASE sync_record");
                    ++stats.not_applied;
                    payload_store_log.warning("Record not applied: %s", error.what());
                }
            }
        };
        // One record the apply refuses (a wrong type, a value the schema does not admit)
        // is left out, not the whole payload: it stays as it is in the cloud's copy, and
        // every other record still arrives. The records go in together first; only when
        // one is refused does the entity start over with a savepoint per record.
        const SyncStats before_entity = stats;
        connection.execute("SAVEPOINT sync_entity");
        try {
            apply_records(false);
            connection.execute("RELEASE sync_entity");
        } catch (const std::exception&) {
            connection.execute("ROLLBACK TO sync_entity");
            connection.execute("RELEASE sync_entity");
            // The rollback restores rows, not variables, so the counters and the set are reset by
            // hand. With 3 added before this entity and 5 in the failed pass, the second pass
            // starts from 3, not 8.
            stats = before_entity;
            left_for_next_run.clear();
            apply_records(true);
        }
        // Called after all records are in, so links between records of the same entity can find
        // both ends. It stands outside the try block: an exception from here on leaves the
        // function instead of skipping one record.
        if (entity.after_records && left_for_next_run.empty()) {
            entity.after_records(connection, whole_payload);
        } else if (entity.after_records) {
            // The rows edited meanwhile keep their own links (parent group, chain host) too.
            PayloadJson without_edited = whole_payload;
            PayloadJson& list = without_edited[key];
            // Removes the left-out records from the copy alone; whole_payload stays complete for
            // the entities that follow.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const PayloadJson& record) {
                                          return left_for_next_run.contains(record.value("sync_uuid", std::string()));
                                      }),
                       list.end());
            entity.after_records(connection, without_edited);
        }
        for (const PayloadJson& tombstone : tombstones) {
            if (tombstone.value("entity_type", std::string()) != key) continue;
            const QString uuid = QString::fromStdString(tombstone.value("sync_uuid", std::string()));
            // Only rows that existed before the apply are deleted, so a tombstone without a local
            // row triggers neither the hook nor a statement.
            if (!local_rows.contains(uuid)) continue;
            if (changed_since_export(uuid)) {
                left_for_next_run.insert(uuid.toStdString());
                continue;
            }
            // Called while the row still exists, so the hook can read it or clear what depends on
            // it.
            if (entity.before_delete) entity.before_delete(connection, uuid);
            const ExecuteResult result =
                connection.execute("DELETE FROM " + quoted(entity.table) + " WHERE sync_uuid = ?", {uuid});
            // Counts the rows the statement removed, which is zero if the hook has already deleted
            // the row.
            stats.deleted += static_cast<int>(result.rows_changed);
        }
        if (!left_for_next_run.empty())
            payload_store_log.info("%d %s row(s) changed during the run; they go out with the next run",
                                   static_cast<int>(left_for_next_run.size()), entity.entity_type);
    }
    // Every tombstone is stored, including those without a local row, those of types outside the
    // spec and those whose deletion was put off above.
    for (const PayloadJson& tombstone : tombstones) {
        connection.execute(
            "INSERT OR REPLACE INTO sync_tombstones (entity_type, sync_uuid, deleted_at) VALUES (?, ?, ?)",
            {QString::fromStdString(tombstone.value("entity_type", std::string())),
             QString::fromStdString(tombstone.value("sync_uuid", std::string())),
             QString::fromStdString(tombstone.value("deleted_at", std::string()))});
    }
    if (!spec.applied_log.isEmpty()) payload_store_log.info("%s", spec.applied_log);
    return stats;
}

void clear_synced(DatabaseConnection& connection, const SyncPayloadSpec& spec) {
    // A clear function in the spec replaces the default deletion entirely.
    if (spec.clear) {
        spec.clear(connection);
        return;
    }
    // Goes backwards through the spec, so rows that refer to others are deleted before the rows
    // they refer to. Rows without a sync_uuid stay.
    for (auto entity = spec.entities.rbegin(); entity != spec.entities.rend(); ++entity) {
        connection.execute("DELETE FROM " + quoted(entity->table) + " WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''");
    }
}

// The times are compared as text, so the cutoff must be in the same form as deleted_at. A
// tombstone exactly at the cutoff stays, as it does in a merge.
std::int64_t prune_tombstones(Database& database, const QString& cutoff) {
    const ExecuteResult result = database.execute("DELETE FROM sync_tombstones WHERE deleted_at < ?", {cutoff});
    if (result.rows_changed > 0)
        payload_store_log.info("Pruned %d expired tombstone(s)", static_cast<int>(result.rows_changed));
    return result.rows_changed;
}

}  // namespace payload_store

}  // namespace marivelt
