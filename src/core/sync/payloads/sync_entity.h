#pragma once

#include "core/database/database_value.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <utility>
#include <vector>

namespace marivelt {

class DatabaseConnection;
class DatabaseRow;

using PayloadJson = nlohmann::ordered_json;

// How a payload field is stored in its column. BYTES travel as base64 text.
enum class SyncFieldType { TEXT, INTEGER, REAL, BOOLEAN, BYTES };

// A payload field stored under the same name in the entity's table.
struct SyncField {
    QString name;
    SyncFieldType type = SyncFieldType::TEXT;
};

// What the apply does with a reference whose sync_uuid names no local row.
enum class MissingReference { STORE_NULL, SKIP_RECORD };

// A reference to another synchronised row: it travels as that row's sync_uuid under
// `field` and is stored as the row's local id in `column`.
struct SyncReference {
    QString field;
    QString column;
    QString table;
    MissingReference missing = MissingReference::STORE_NULL;
};

// Column values an apply writes, by column name. The names only ever come from the
// entity descriptions, never from a payload.
using SyncColumnValues = std::vector<std::pair<QString, DatabaseValue>>;

// One synchronised entity type: its table, its fixed typed columns, its references, and
// the hooks an entity needs beyond the common rules.
struct SyncEntity {
    QString entity_type;  // the tombstone word and the payload's list key
    QString table;
    std::vector<SyncField> fields;
    std::vector<SyncReference> references;
    // Keys a record must carry (not null) for the apply; a missing one fails the apply.
    QStringList required;
    // Fields that do not decide whether two copies of a record differ.
    QStringList comparison_ignored;
    // BYTES fields that hold a secret encrypted under the vault's key. A change of key
    // gives them new bytes without changing what they hold.
    QStringList secrets;
    // Columns that name a row beside its sync_uuid (a link's host and tag): a record whose
    // values of them a local row holds under another sync_uuid replaces that row.
    QStringList replaces_same_key;
    // Adjusts an exported record (the row holds the table's columns and "id").
    std::function<void(DatabaseConnection&, const DatabaseRow&, PayloadJson&)> on_export;
    // Before a record is written: may add column values; false skips the record.
    std::function<bool(DatabaseConnection&, const PayloadJson&, SyncColumnValues&)> on_apply;
    // A condition over the table's rows (fixed SQL) that limits the export.
    QString export_where;
    // Further tables `on_export` reads: a change in them changes the export.
    QStringList export_reads;
    // After a record was inserted or rewritten (the row exists under its sync_uuid).
    std::function<void(DatabaseConnection&, const PayloadJson&)> after_write;
    // True when the row differs from the record beyond its columns (e.g. its tag list).
    std::function<bool(DatabaseConnection&, const PayloadJson&)> differs;
    // After every record of the list was applied, before the tombstoned rows go; gets the
    // whole merged payload.
    std::function<void(DatabaseConnection&, const PayloadJson& merged)> after_records;
    // Before a tombstoned row is deleted: clears what refers to it without a delete action.
    std::function<void(DatabaseConnection&, const QString& sync_uuid)> before_delete;
    // How a run's outcome names one record when this device's change to it gave way to
    // another device's ("host"); without a noun the type's records are never named.
    QString noun;
    // The record's readable name (a label, never a secret).
    std::function<QString(const PayloadJson& record)> readable_name;
};

// A readable_name that reads one text field of the record.
std::function<QString(const PayloadJson& record)> name_from_field(const char* field);

// One payload file: its entity types in apply order, its name, version and tombstones.
struct SyncPayloadSpec {
    QString name;       // "records": its transient files are ".sync_records_remote.json" and so on
    QString file_name;  // the cloud file, "sync_records_v2.json"
    int version = 1;
    std::vector<SyncEntity> entities;
    // The records payload carries every local tombstone; the others only their own types.
    bool carries_all_tombstones = false;
    QString applied_log;  // logged after a successful apply
    // Clears the payload's synchronised rows for a full pull; by default every row with
    // a sync_uuid of its tables, last entity first.
    std::function<void(DatabaseConnection&)> clear;
    // Settles what the per-record merge cannot (lists stay sorted); runs off the GUI thread.
    std::function<void(PayloadJson& merged)> after_merge;
    // True when after_merge would leave `merged` as it is: a merge of both sides' records
    // can then take them instead of copying. Without it only a merge that is one side as
    // it is does.
    std::function<bool(const PayloadJson& merged)> merge_settled;

    QString remote_transient() const { return QStringLiteral(".sync_%1_remote.json").arg(name); }
    QString upload_transient() const { return QStringLiteral(".sync_%1_upload.json").arg(name); }
    const SyncEntity* entity(const QString& entity_type) const;
};

}  // namespace marivelt
