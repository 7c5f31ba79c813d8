/*
 * Builds the description of the identities payload: five tables given as SyncEntity values, each
 * with its fields, references, required members, secrets and hooks. The builders themselves touch
 * no database; their SQL sits in lambdas that run only when called with a connection. Defaults
 * that several tables need go through default_vault and set_column_default. Snippet tags have a
 * table of their own but travel inside the snippet's record, so their export, comparison and
 * writing are done by hooks that share record_tags and stored_tags.
 */
#include "core/sync/payloads/identities_payload.h"

#include "core/database/database_connection.h"
#include "core/sync/payloads/payload_record.h"

#include <QSet>

#include <algorithm>
#include <string>

namespace marivelt {

namespace {

using Type = SyncFieldType;

// The vault id of an insert; a rewrite keeps the row's own.
bool default_vault(DatabaseConnection&, const PayloadJson& record, SyncColumnValues& values) {
    // Added only when the record has no such member; an explicit null in the record stays null.
    set_column_default(values, record, "vault_id", 1);
    return true;
}

SyncEntity ssh_keys_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("ssh_keys");
    entity.table = QStringLiteral("ssh_keys");
    entity.noun = QStringLiteral("SSH key");
    entity.readable_name = name_from_field("label");
    // BYTES members travel as base64 text, which PayloadRecordColumns decodes when a record is
    // read; text that is not valid base64 makes it refuse the whole record.
    entity.fields = {{"vault_id", Type::INTEGER}, {"label", Type::TEXT},
                     {"key_type", Type::TEXT},    {"encrypted_private_key", Type::BYTES},
                     {"public_key", Type::TEXT},  {"encrypted_passphrase", Type::BYTES},
                     {"fingerprint", Type::TEXT}, {"bits", Type::INTEGER}};
    entity.required = {QStringLiteral("label"), QStringLiteral("key_type")};
    entity.secrets = {QStringLiteral("encrypted_private_key"), QStringLiteral("encrypted_passphrase")};
    entity.on_apply = default_vault;
    // Identities refer to keys without a delete action: a deleted key leaves them keyless.
    entity.before_delete = [](DatabaseConnection& connection, const QString& uuid) {
        // The key's id is found through its sync_uuid, so this has to run while the key's row
        // still exists. For an unknown sync_uuid the subquery gives NULL, which equals nothing,
        // and no identity changes.
        connection.execute(
            "UPDATE identities SET ssh_key_id = NULL WHERE ssh_key_id = (SELECT id FROM ssh_keys WHERE sync_uuid = ?)",
            {uuid});
    };
    return entity;
}

SyncEntity identities_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("identities");
    entity.table = QStringLiteral("identities");
    entity.noun = QStringLiteral("identity");
    entity.readable_name = name_from_field("label");
    entity.fields = {{"vault_id", Type::INTEGER},
                     {"label", Type::TEXT},
                     {"username", Type::TEXT},
                     {"auth_type", Type::TEXT},
                     {"encrypted_password", Type::BYTES}};
    // Row ids differ between devices, so the record names the key by its sync_uuid. Reading the
    // record looks that up in ssh_keys and puts the local id into ssh_key_id.
    entity.references = {{"ssh_key_sync_uuid", "ssh_key_id", "ssh_keys"}};
    entity.required = {QStringLiteral("label"), QStringLiteral("username"), QStringLiteral("auth_type")};
    entity.secrets = {QStringLiteral("encrypted_password")};
    entity.on_apply = default_vault;
    return entity;
}

SyncEntity packages_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("snippet_packages");
    entity.table = QStringLiteral("snippet_packages");
    entity.noun = QStringLiteral("snippet package");
    entity.readable_name = name_from_field("name");
    entity.fields = {
        {"vault_id", Type::INTEGER}, {"name", Type::TEXT}, {"icon", Type::TEXT}, {"sort_order", Type::INTEGER}};
    entity.required = {QStringLiteral("name")};
    // An entity holds one on_apply hook, so this one has to call default_vault itself or inserts
    // would lose their vault id.
    entity.on_apply = [](DatabaseConnection& connection, const PayloadJson& record, SyncColumnValues& values) {
        set_column_default(values, record, "sort_order", 0);
        return default_vault(connection, record, values);
    };
    return entity;
}

// The record's tag names as stored: trimmed, blanks dropped, each once, sorted.
QStringList record_tags(const PayloadJson& record) {
    // The set merges names that are equal after trimming: " b", "a", "" and "b" come out as "a",
    // "b".
    QSet<QString> names;
    const auto found = record.find("tags");
    if (found != record.end() && found->is_array()) {
        for (const PayloadJson& name : *found) {
            // Elements that are not texts are passed over; asking one for a std::string would
            // throw.
            if (!name.is_string()) continue;
            const QString trimmed = QString::fromStdString(name.get<std::string>()).trimmed();
            if (!trimmed.isEmpty()) names.insert(trimmed);
        }
    }
    QStringList sorted(names.begin(), names.end());
    // A QSet has no fixed order, and the result is compared with stored_tags as a list, where
    // order counts.
    sorted.sort();
    return sorted;
}

QStringList stored_tags(DatabaseConnection& connection, const QString& uuid) {
    QStringList names;
    // An unknown sync_uuid gives an empty list, the same as a snippet without tags.
    connection.for_each_row(
        "SELECT name FROM snippet_tags WHERE snippet_id = (SELECT id FROM snippets WHERE sync_uuid = ?) ORDER BY name",
        {uuid}, [&](DatabaseRow&& row) { names << row[0].to_text(); });
    return names;
}

SyncEntity snippets_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("snippets");
    entity.table = QStringLiteral("snippets");
    entity.noun = QStringLiteral("snippet");
    entity.readable_name = name_from_field("name");
    entity.fields = {{"vault_id", Type::INTEGER},  {"name", Type::TEXT},           {"script", Type::TEXT},
                     {"description", Type::TEXT},  {"run_as_sudo", Type::BOOLEAN}, {"color_label", Type::TEXT},
                     {"sort_order", Type::INTEGER}};
    entity.references = {{"package_sync_uuid", "package_id", "snippet_packages"}};
    entity.required = {QStringLiteral("name"), QStringLiteral("script")};
    // The hook below reads this table besides the entity's own.
    entity.export_reads = {QStringLiteral("snippet_tags")};
    entity.on_export = [](DatabaseConnection& connection, const DatabaseRow& row, PayloadJson& record) {
        PayloadJson tags = PayloadJson::array();
        // Ordered by name, so the same tags give the same array whatever order their rows were
        // written in.
        connection.for_each_row("SELECT name FROM snippet_tags WHERE snippet_id = ? ORDER BY name", {row["id"]},
                                [&](DatabaseRow&& tag) { tags.push_back(tag[0].to_text().toStdString()); });
        // Written even when empty: a snippet without tags exports an empty array, not a missing
        // member.
        record["tags"] = std::move(tags);
    };
    entity.on_apply = [](DatabaseConnection& connection, const PayloadJson& record, SyncColumnValues& values) {
        set_column_default(values, record, "run_as_sudo", false);
        set_column_default(values, record, "sort_order", 0);
        return default_vault(connection, record, values);
    };
    // Tags are not among the fields, so only this hook compares them. Both sides are in the
    // sorted, trimmed form, so a record that lists the same tags in another order or with stray
    // blanks does not differ. A record without tags counts as having none.
    entity.differs = [](DatabaseConnection& connection, const PayloadJson& record) {
        return stored_tags(connection, payload_text(record, "sync_uuid")) != record_tags(record);
    };
    entity.after_write = [](DatabaseConnection& connection, const PayloadJson& record) {
        const auto found = record.find("tags");
        // Absent or null tags go on and clear the stored ones, in line with how differs reads
        // them. A member of another type, such as a single text, leaves the stored tags alone.
        if (found != record.end() && !found->is_array() && !found->is_null()) return;
        const QString uuid = payload_text(record, "sync_uuid");
        // The tags need the snippet's local id, so the snippet's row must be written before this
        // hook is called; without a row there is nothing to attach them to.
        const auto row = connection.fetchone("SELECT id FROM snippets WHERE sync_uuid = ?", {uuid});
        if (!row) return;
        const DatabaseValue id = (*row)[0];
        // The record's tags replace the whole set: with "a", "b" stored and "b", "c" in the
        // record, "b", "c" remain.
        connection.execute("DELETE FROM snippet_tags WHERE snippet_id = ?", {id});
        for (const QString& name : record_tags(record)) {
            connection.execute("INSERT OR IGNORE INTO snippet_tags (snippet_id, name) VALUES (?, ?)", {id, name});
        }
    };
    return entity;
}

SyncEntity user_passwords_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("host_user_passwords");
    entity.table = QStringLiteral("host_user_passwords");
    entity.noun = QStringLiteral("saved password");
    entity.readable_name = name_from_field("label");
    entity.fields = {{"label", Type::TEXT},
                     {"username", Type::TEXT},
                     {"encrypted_password", Type::BYTES},
                     {"sort_order", Type::INTEGER}};
    // A saved password means nothing without its host: when the host's sync_uuid is absent, null
    // or not found here, PayloadRecordColumns::read returns false for the record.
    entity.references = {{"host_sync_uuid", "host_id", "hosts", MissingReference::SKIP_RECORD}};
    entity.required = {QStringLiteral("label"), QStringLiteral("username")};
    entity.secrets = {QStringLiteral("encrypted_password")};
    entity.on_export = [](DatabaseConnection&, const DatabaseRow& row, PayloadJson& record) {
        // A null sort order is exported as 0, the value on_apply gives a record that lacks the
        // member.
        if (row.value(u"sort_order").is_null()) record["sort_order"] = 0;
    };
    // No default_vault here: this entity has no vault_id among its fields.
    entity.on_apply = [](DatabaseConnection&, const PayloadJson& record, SyncColumnValues& values) {
        set_column_default(values, record, "sort_order", 0);
        return true;
    };
    return entity;
}

}  // namespace

SyncPayloadSpec identities_payload() {
    SyncPayloadSpec spec;
    spec.name = QStringLiteral("identities");
    spec.file_name = QStringLiteral("sync_identities_v1.json");
    spec.version = 1;
    spec.applied_log = QStringLiteral("Applied merged identities payload to local DB");
    // Keys stand before the identities that refer to them, and packages before their snippets,
    // since a reference is resolved by looking up the target's local id.
    spec.entities = {ssh_keys_entity(), identities_entity(), packages_entity(), snippets_entity(),
                     user_passwords_entity()};
    spec.clear = [](DatabaseConnection& connection) {
        // Identities without a sync_uuid outlive the deletes below and may still refer to a key
        // that goes, so links to synchronised keys are cut first. Links to keys that were never
        // given a sync_uuid stay.
        connection.execute(
            "UPDATE identities SET ssh_key_id = NULL WHERE ssh_key_id IN "
            "(SELECT id FROM ssh_keys WHERE sync_uuid IS NOT NULL AND sync_uuid <> '')");
        // Referring tables come first: identities before ssh_keys, snippets before
        // snippet_packages.
        for (const char* table : {"host_user_passwords", "identities", "ssh_keys", "snippets", "snippet_packages"}) {
            // A table name cannot be a bound parameter; the text joined in comes only from the
            // fixed list above.
            connection.execute(std::string("DELETE FROM ") + table +
                               " WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''");
        }
    };
    return spec;
}

}  // namespace marivelt
