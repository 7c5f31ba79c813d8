/*
 * Applies a merged payload to the local database and offers helpers to list, count, clear and
 * prune what sync keeps there. apply_payload goes through the entities in the order of the spec:
 * it loads the local rows the payload names, writes the records, runs the entity's hooks and
 * deletes the tombstoned rows, then stores the tombstones once all entities are done. A row edited
 * since the export is neither overwritten nor deleted; its uuid is collected in left_for_next_run.
 * A transaction is begun if none is open, and the commit is left to the caller.
 */
#include "core/sync/payloads/payload_store.h"

#include "core/database/database.h"
#include "core/database/lent_statements.h"
#include "core/sync/payloads/payload_key_owners.h"
#include "core/sync/payloads/payload_local_rows.h"
#include "core/sync/payloads/payload_record_columns.h"
#include "core/sync/payloads/payload_reference_ids.h"
#include "core/sync/payloads/payload_row_writer.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace marivelt {

// The pointer goes into `entities`, so it holds only as long as that list is not changed. An
// unknown type gives nullptr.
const SyncEntity* SyncPayloadSpec::entity(const QString& entity_type) const {
    for (const SyncEntity& candidate : entities) {
        if (candidate.entity_type == entity_type) return &candidate;
    }
    return nullptr;
}

namespace payload_store {

namespace {

const Logger payload_store_log("marivelt.core.sync.payload_store");

std::string quoted(const QString& name) {
    return "\"" + name.toStdString() + "\"";
}

// Loose equality of a stored value and the value an apply would write.
bool same_value(const DatabaseValue& stored, const DatabaseValue& written) {
    // A null matches only a null, so null against empty text counts as a change. Numbers are
    // compared as doubles, which makes a stored 1 equal to a written 1.0, and a number against a
    // text is compared by text.
    if (stored.is_null() || written.is_null()) return stored.is_null() == written.is_null();
    if (stored.is_bytes() || written.is_bytes()) return stored.to_bytes() == written.to_bytes();
    if ((stored.is_integer() || stored.is_real()) && (written.is_integer() || written.is_real()))
        return stored.to_double() == written.to_double();
    return stored.to_text() == written.to_text();
}

// A text member as `value(key, "")` reads it: empty when absent, a type error when it
// is no text.
QString store_member_text(const PayloadJson& object, const char* key) {
    const auto found = object.find(key);
    // value() is left to deal with the two odd cases, the default and the type error; a member
    // that is text is read by reference, without copying the std::string first.
    if (found == object.end() || !found->is_string()) return QString::fromStdString(object.value(key, std::string()));
    return QString::fromStdString(found->get_ref<const std::string&>());
}

// One record of an entity's list with its sync_uuid, read once for every pass.
struct ApplyRecord {
    const PayloadJson* record;
    QString uuid;
};

// The tombstoned sync_uuids of each entity type, in the payload's order.
std::map<std::string, std::vector<QString>> tombstones_by_type(const PayloadJson& tombstones) {
    std::map<std::string, std::vector<QString>> by_type;
    for (const PayloadJson& tombstone : tombstones)
        by_type[tombstone.value("entity_type", std::string())].push_back(store_member_text(tombstone, "sync_uuid"));
    return by_type;
}

// Hands `visit` each tombstone of `entity`'s type and each of its records in `merged`:
// what names the local rows its apply reads.
template <typename Visit>
void visit_named(const SyncEntity& entity, const PayloadJson& merged, Visit&& visit) {
    const std::string key = entity.entity_type.toStdString();
    // operator[] on a const json must not be given an absent key, hence the contains() test before
    // each access.
    if (merged.contains("tombstones")) {
        for (const PayloadJson& tombstone : merged["tombstones"]) {
            if (tombstone.value("entity_type", std::string()) == key) visit(tombstone);
        }
    }
    if (merged.contains(key)) {
        for (const PayloadJson& record : merged[key]) visit(record);
    }
}

}  // namespace

// `exported` may be null, and then no row counts as edited since the export. `whole` may be null
// too; the after_records hooks then get `merged` itself.
SyncStats apply_payload(DatabaseConnection& connection, const SyncPayloadSpec& spec, const PayloadJson& merged,
                        const RowSnapshots* exported, const PayloadJson* whole) {
    SyncStats stats;
    const LentStatements statements(connection);
    // Savepoints need the one transaction the payload is applied in.
    if (!connection.in_transaction()) connection.begin();
    const PayloadJson empty = PayloadJson::array();
    // Both branches are const lvalues, so this refers to the payload's own list and copies
    // nothing. `empty` has to live until the last loop over the tombstones.
    const PayloadJson& tombstones = merged.contains("tombstones") ? merged["tombstones"] : empty;
    const std::map<std::string, std::vector<QString>> tombstoned = tombstones_by_type(tombstones);
    const std::vector<QString> none;
    const PayloadJson& whole_payload = whole ? *whole : merged;
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        const PayloadJson& list = merged.contains(key) ? merged[key] : empty;
        const auto tombstoned_here = tombstoned.find(key);
        const std::vector<QString>& deleted = tombstoned_here == tombstoned.end() ? none : tombstoned_here->second;
        std::vector<ApplyRecord> records;
        records.reserve(list.size());
        // Gathers the uuids that local_rows is asked for below: the tombstoned ones first, then
        // those of the records. The records keep pointers into `list`, so `merged` must not change
        // during the apply.
        std::vector<QString> named = deleted;
        for (const PayloadJson& record : list) {
            records.push_back({&record, store_member_text(record, "sync_uuid")});
            named.push_back(records.back().uuid);
        }
        const PayloadLocalRows local_rows(connection, entity, std::move(named));
        PayloadReferenceIds ids(connection, entity.table);
        PayloadRowWriter writer(connection, entity);
        PayloadRecordColumns columns(entity, writer);
        const std::map<QString, std::vector<DatabaseValue>>* exported_rows = nullptr;
        if (exported) {
            const auto found = exported->find(entity.entity_type);
            if (found != exported->end()) exported_rows = &found->second;
        }
        // Present on one side only means changed: a row added since the export, or one deleted
        // since. Absent on both sides means unchanged, which is the usual case of a record new to
        // this device. With both present the stored values decide.
        const auto changed_since_export = [&](const QString& uuid) {
            if (!exported_rows) return false;
            const auto before = exported_rows->find(uuid);
            const PayloadLocalRows::Row* now = local_rows.find(uuid);
            if (before == exported_rows->end() || !now) return (before == exported_rows->end()) != !now;
            return before->second != now->stored;
        };
        // Where each column the apply writes sits in the local rows, found once.
        std::vector<int> local_columns;
        // Fills the gap up to `id` in order, which works because the writer numbers its columns
        // from 0 without gaps: with two entries cached, id 4 looks up columns 2, 3 and 4.
        const auto local_column = [&](int id) {
            while (static_cast<int>(local_columns.size()) <= id) {
                const int next = static_cast<int>(local_columns.size());
                local_columns.push_back(local_rows.column_index(writer.column_name(next)));
            }
            return local_columns[static_cast<std::size_t>(id)];
        };
        SyncColumnValues values;
        std::vector<int> column_ids;
        std::set<std::string> left_for_next_run;
        // Run once for all records together and, if that throws, a second time with one_by_one
        // set. `values` and `column_ids` are shared by all records and refilled by read().
        const auto apply_records = [&](bool one_by_one) {
            // Records applied together are rolled back together: the keys read stay true.
            PayloadKeyOwners key_owners(connection, entity, records.size(), !one_by_one);
            for (const ApplyRecord& item : records) {
                const PayloadJson& record = *item.record;
                const QString& uuid = item.uuid;
                const QString updated_at = store_member_text(record, "updated_at");
                if (changed_since_export(uuid)) {
                    left_for_next_run.insert(uuid.toStdString());
                    continue;
                }
                const auto apply_record = [&] {
                    // A record without a reference it needs is passed over silently: it raises
                    // none of the counters, not even not_applied.
                    if (!columns.read(record, uuid, ids, values, column_ids)) return;
                    // The hook may add to `values` or drop the record by returning false. It comes
                    // before take_over() and name_added() so that both see the final list; from
                    // here on column_ids must match `values` entry by entry, as the comparison and
                    // the writer index them together.
                    if (entity.on_apply && !entity.on_apply(connection, record, values)) return;
                    key_owners.take_over(values, uuid);
                    columns.name_added(values, column_ids);
                    const PayloadLocalRows::Row* local = local_rows.find(uuid);
                    if (local) {
                        // Skipping a row that already holds the same data saves the write and
                        // keeps it out of stats.updated. Only the columns the record gives are
                        // compared, along with updated_at.
                        bool same = local->updated_at == updated_at;
                        for (std::size_t i = 0; same && i < values.size(); ++i) {
                            const int at = local_column(column_ids[i]);
                            // A column not found among the local ones has a negative index and
                            // counts as different, so the row is rewritten.
                            same = at >= 0 && same_value(local->stored[static_cast<std::size_t>(at)], values[i].second);
                        }
                        // The hook is asked only when all columns agree, and can still force the
                        // rewrite.
                        if (same && entity.differs) same = !entity.differs(connection, record);
                        if (same) return;
                        writer.rewrite(uuid, updated_at, values, column_ids);
                        if (entity.after_write) entity.after_write(connection, record);
                        // Counted last, after the hook, so a record that throws in the write or in
                        // after_write is not counted as updated.
                        ++stats.updated;
                    } else {
                        writer.insert(uuid, updated_at, values, column_ids);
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
                    // ROLLBACK TO undoes the work but leaves the savepoint on the stack; the
                    // RELEASE takes it off, so the next record can open its own.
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
            stats = before_entity;
            // The second pass collects the edited rows again from the start.
            left_for_next_run.clear();
            apply_records(true);
        }
        if (entity.after_records && left_for_next_run.empty()) {
            entity.after_records(connection, whole_payload);
        } else if (entity.after_records) {
            // The rows edited meanwhile keep their own links (parent group, chain host) too.
            PayloadJson without_edited = whole_payload;
            PayloadJson& kept = without_edited[key];
            // remove_if moves the records to keep to the front in their old order, and erase cuts
            // off the rest.
            kept.erase(std::remove_if(kept.begin(), kept.end(),
                                      [&](const PayloadJson& record) {
                                          return left_for_next_run.contains(record.value("sync_uuid", std::string()));
                                      }),
                       kept.end());
            entity.after_records(connection, without_edited);
        }
        const std::string delete_sql = "DELETE FROM " + quoted(entity.table) + " WHERE sync_uuid = ?";
        // Comes after after_records, so a row skipped here no longer affects what that hook was
        // given; it only adds to the count logged below.
        for (const QString& uuid : deleted) {
            if (!local_rows.find(uuid)) continue;
            if (changed_since_export(uuid)) {
                left_for_next_run.insert(uuid.toStdString());
                continue;
            }
            // Called while the row still exists, so the hook can look it up by its uuid.
            if (entity.before_delete) entity.before_delete(connection, uuid);
            const ExecuteResult result = connection.execute(delete_sql, {uuid});
            stats.deleted += static_cast<int>(result.rows_changed);
        }
        if (!left_for_next_run.empty())
            payload_store_log.info("%d %s row(s) changed during the run; they go out with the next run",
                                   static_cast<int>(left_for_next_run.size()), entity.entity_type);
    }
    // Goes through the whole list, so a tombstone is stored even if its row was not here or its
    // type is not in the spec. Absent members are stored as empty text.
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

// Lists tombstoned uuids before those of the records. Nothing is merged: a uuid named by both
// appears twice.
std::vector<QString> rows_named(const SyncEntity& entity, const PayloadJson& merged) {
    std::vector<QString> named;
    visit_named(entity, merged,
                [&](const PayloadJson& item) { named.push_back(store_member_text(item, "sync_uuid")); });
    return named;
}

// Takes the same walk as rows_named and so gives the same number, without building the texts.
std::size_t count_named(const SyncEntity& entity, const PayloadJson& merged) {
    std::size_t count = 0;
    visit_named(entity, merged, [&](const PayloadJson&) { ++count; });
    return count;
}

void clear_synced(DatabaseConnection& connection, const SyncPayloadSpec& spec) {
    // A clear hook replaces the general deletion entirely, so it has to cover all the entities
    // itself.
    if (spec.clear) {
        spec.clear(connection);
        return;
    }
    // Backwards through the apply order, so rows that refer to an earlier entity's table go before
    // the rows they refer to. Rows without a sync_uuid stay.
    for (auto entity = spec.entities.rbegin(); entity != spec.entities.rend(); ++entity) {
        connection.execute("DELETE FROM " + quoted(entity->table) + " WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''");
    }
}

std::int64_t prune_tombstones(Database& database, const QString& cutoff) {
    // The cutoff is bound as text and deleted_at is stored from text, so both must use one format
    // that sorts by time. A tombstone exactly at the cutoff is kept.
    const ExecuteResult result = database.execute("DELETE FROM sync_tombstones WHERE deleted_at < ?", {cutoff});
    if (result.rows_changed > 0)
        payload_store_log.info("Pruned %d expired tombstone(s)", static_cast<int>(result.rows_changed));
    return result.rows_changed;
}

}  // namespace payload_store

}  // namespace marivelt
