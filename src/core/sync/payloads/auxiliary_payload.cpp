/*
 * Describes the auxiliary sync payload as data: three tables, each with its synced columns, its
 * references and small hooks reached through the returned spec. On export a hook adjusts the
 * record made from a row; on apply a hook fills in column defaults and returns whether the record
 * should go in. Only trusted host keys can answer no, because they alone are checked against a
 * rival local row, which that check may delete.
 */
#include "core/sync/payloads/auxiliary_payload.h"

#include "core/database/database_connection.h"
#include "core/database/known_host_kind.h"
#include "core/sync/payloads/payload_record.h"
#include "core/sync/payloads/sync_time.h"

#include <cstdint>
#include <string>

namespace marivelt {

namespace {

using Type = SyncFieldType;

SyncEntity rules_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("port_forward_rules");
    entity.table = QStringLiteral("port_forward_rules");
    entity.noun = QStringLiteral("tunnel rule");
    // Falls back from the label to the port: an unlabelled rule with local_port 8080 reads "local
    // port 8080". With neither, the empty label is returned.
    entity.readable_name = [label = name_from_field("label")](const PayloadJson& record) {
        const QString text = label(record);
        const auto port = record.find("local_port");
        if (!text.isEmpty() || port == record.end() || !port->is_number_integer()) return text;
        return QStringLiteral("local port %1").arg(port->get<std::int64_t>());
    };
    entity.fields = {{"vault_id", Type::INTEGER},    {"label", Type::TEXT},         {"direction", Type::TEXT},
                     {"bind_address", Type::TEXT},   {"local_port", Type::INTEGER}, {"remote_host", Type::TEXT},
                     {"remote_port", Type::INTEGER}, {"auto_start", Type::BOOLEAN}};
    entity.references = {{"host_sync_uuid", "host_id", "hosts", MissingReference::SKIP_RECORD}};
    entity.required = {QStringLiteral("direction"), QStringLiteral("local_port")};
    entity.on_export = [](DatabaseConnection&, const DatabaseRow& row, PayloadJson& record) {
        // A null auto_start leaves as an explicit false, whereas the default on_apply names for
        // the same column is true; keep the difference in mind when changing either.
        if (row.value(u"auto_start").is_null()) record["auto_start"] = false;
    };
    entity.on_apply = [](DatabaseConnection&, const PayloadJson& record, SyncColumnValues& values) {
        set_column_default(values, record, "bind_address", QStringLiteral("127.0.0.1"));
        set_column_default(values, record, "auto_start", true);
        set_column_default(values, record, "vault_id", 1);
        return true;
    };
    return entity;
}

// Host name, port and kind of trust are unique: a key trusted on two devices under two
// sync_uuids is settled by time, the later entry replacing the other here without a
// tombstone. An SSH key and an RDP certificate at one address stand apart.
bool settle_trusted_key(DatabaseConnection& connection, const PayloadJson& record) {
    const QString uuid = payload_text(record, "sync_uuid");
    // A row with this sync_uuid is the same entry, so no rival is looked for.
    if (connection.fetchone("SELECT 1 FROM known_hosts WHERE sync_uuid = ?", {uuid})) return true;
    const auto port = record.find("port");
    // Without a numeric port the value stays empty; as an SQL null it equals no row's port, so no
    // rival is found and the record passes.
    const std::optional<std::int64_t> port_value =
        port != record.end() && port->is_number() ? std::optional(port->get<std::int64_t>()) : std::nullopt;
    // Everything but an RDP certificate counts as 0; the two numbers must agree with what
    // KNOWN_HOST_KIND_SQL yields for a stored row.
    const int kind = payload_text(record, "key_type") == QLatin1String(RDP_CERTIFICATE_KEY_TYPE) ? 1 : 0;
    const auto other = connection.fetchone(std::string("SELECT id, updated_at FROM known_hosts WHERE hostname = ? AND "
                                                       "port = ? AND ") +
                                               KNOWN_HOST_KIND_SQL + " = ?",
                                           {payload_text(record, "hostname"), port_value, kind});
    if (!other) return true;
    // Times are compared as text, which follows time order only when both have the same form: the
    // local one is normalized here, the record's is taken as it comes. On a tie the local row
    // stays: on the same day, 10:00:00 against 10:00:00 returns false, while a record of 10:00:01
    // replaces it.
    const QString other_time = sync_time::normalize_ts((*other)[1].to_text());
    if (payload_text(record, "updated_at") <= other_time) return false;
    // The old row has to go before the record is stored, since both would claim the same unique
    // host name, port and kind.
    connection.execute("DELETE FROM known_hosts WHERE id = ?", {(*other)[0]});
    return true;
}

SyncEntity known_hosts_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("known_hosts");
    entity.table = QStringLiteral("known_hosts");
    entity.noun = QStringLiteral("trusted host key");
    entity.readable_name = [hostname = name_from_field("hostname")](const PayloadJson& record) {
        const QString host = hostname(record);
        const auto port = record.find("port");
        // Port 22 is left out: "server" stays "server", while port 2222 gives "server:2222". The
        // integer check comes first, so get() never meets another type.
        if (port == record.end() || !port->is_number_integer() || port->get<std::int64_t>() == 22) return host;
        return QStringLiteral("%1:%2").arg(host).arg(port->get<std::int64_t>());
    };
    entity.fields = {{"hostname", Type::TEXT},
                     {"port", Type::INTEGER},
                     {"key_type", Type::TEXT},
                     {"host_key", Type::TEXT},
                     {"fingerprint", Type::TEXT}};
    entity.required = {QStringLiteral("key_type"), QStringLiteral("hostname"), QStringLiteral("port")};
    entity.on_apply = [](DatabaseConnection& connection, const PayloadJson& record, SyncColumnValues& values) {
        set_column_default(values, record, "host_key", QString(""));
        return settle_trusted_key(connection, record);
    };
    return entity;
}

PayloadJson sync_time_or_null(const DatabaseValue& value) {
    // Null stays null, so a connection without a recorded end is not given a time.
    if (value.is_null()) return nullptr;
    return sync_time::normalize_ts(value.to_text()).toStdString();
}

SyncEntity history_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("connection_history");
    entity.table = QStringLiteral("connection_history");
    entity.fields = {{"host_label", Type::TEXT},      {"address", Type::TEXT},
                     {"protocol", Type::TEXT},        {"connected_at", Type::TEXT},
                     {"disconnected_at", Type::TEXT}, {"duration_seconds", Type::INTEGER}};
    entity.references = {{"host_sync_uuid", "host_id", "hosts"}};
    // Local rows are written "YYYY-MM-DD HH:MM:SS", synced ones "…T…Z": only julianday()
    // compares both as instants.
    entity.export_where = QStringLiteral("julianday(connected_at) > julianday('now', '-365 days')");
    // Brings both times to one form, since the table holds local and synced rows side by side.
    entity.on_export = [](DatabaseConnection&, const DatabaseRow& row, PayloadJson& record) {
        record["connected_at"] = sync_time_or_null(row.value(u"connected_at"));
        record["disconnected_at"] = sync_time_or_null(row.value(u"disconnected_at"));
    };
    entity.on_apply = [](DatabaseConnection&, const PayloadJson& record, SyncColumnValues& values) {
        set_column_default(values, record, "protocol", QStringLiteral("ssh"));
        return true;
    };
    return entity;
}

}  // namespace

SyncPayloadSpec auxiliary_payload() {
    SyncPayloadSpec spec;
    spec.name = QStringLiteral("auxiliary");
    spec.file_name = QStringLiteral("sync_auxiliary_v1.json");
    spec.version = 1;
    spec.applied_log = QStringLiteral("Applied merged auxiliary payload to local DB");
    spec.entities = {rules_entity(), known_hosts_entity(), history_entity()};
    // Removes only rows that carry a sync_uuid; those with a null or empty one stay. SQL cannot
    // bind a table name as a parameter, so the names are joined in from this fixed list, which
    // must be kept in step with the entities' tables above.
    spec.clear = [](DatabaseConnection& connection) {
        for (const char* table : {"port_forward_rules", "known_hosts", "connection_history"}) {
            connection.execute(std::string("DELETE FROM ") + table +
                               " WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''");
        }
    };
    return spec;
}

}  // namespace marivelt
