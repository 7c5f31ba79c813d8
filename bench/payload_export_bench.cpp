// What exporting each payload costs on a large vault, read as the sync's local reader
// reads it: a read-only snapshot connection with a statement cache, the row snapshots
// taken along. Prints the median of 5 runs per payload and a digest of what the export
// gave (payload text and row snapshots), so two builds can be compared for equal output.
// Usage: payload_export_bench [hosts [runs]]; 10,000 hosts and 5 runs by default, the other
// rows in proportion (more runs leave a profile mostly the export's).
#include "bench_support.h"
#include "core/database/database_snapshot.h"
#include "core/database/statement_cache.h"
#include "core/sync/auxiliary_payload.h"
#include "core/sync/identities_payload.h"
#include "core/sync/payload_export.h"
#include "core/sync/records_payload.h"
#include "support/reference_payload_export.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace marivelt;

namespace {

int export_bench_scaled(int count_at_10000, int hosts) {
    return std::max(1, static_cast<int>(static_cast<long long>(count_at_10000) * hosts / 10000));
}

void export_bench_fill(Database& database, int hosts) {
    database.connection([hosts](DatabaseConnection& c) {
        const int keys = export_bench_scaled(500, hosts);
        const int snippets = export_bench_scaled(1000, hosts);
        const int groups = export_bench_scaled(200, hosts);
        const int rules = std::min(hosts, export_bench_scaled(500, hosts));
        const int history = export_bench_scaled(50000, hosts);
        const int tombstones = export_bench_scaled(2000, hosts);
        for (int i = 0; i < keys; ++i) {
            c.execute(
                "INSERT INTO ssh_keys (sync_uuid, vault_id, label, key_type, encrypted_private_key) VALUES "
                "(?, 1, ?, 'ed25519', ?)",
                {QStringLiteral("k-%1").arg(i), QStringLiteral("key %1").arg(i), QByteArray(400, 'k')});
            c.execute(
                "INSERT INTO identities (sync_uuid, vault_id, label, username, auth_type, ssh_key_id) VALUES "
                "(?, 1, ?, 'root', 'key', last_insert_rowid())",
                {QStringLiteral("i-%1").arg(i), QStringLiteral("identity %1").arg(i)});
        }
        for (int i = 0; i < snippets; ++i)
            c.execute("INSERT INTO snippets (sync_uuid, vault_id, name, script) VALUES (?, 1, ?, 'uptime')",
                      {QStringLiteral("s-%1").arg(i), QStringLiteral("snippet %1").arg(i)});
        for (int i = 0; i < groups; ++i)
            c.execute("INSERT INTO groups_ (sync_uuid, vault_id, name, parent_id) VALUES (?, 1, ?, ?)",
                      {QStringLiteral("g-%1").arg(i), QStringLiteral("group %1").arg(i),
                       i > 0 && i % 4 == 0 ? DatabaseValue(i) : DatabaseValue()});
        for (int i = 0; i < 3; ++i)
            c.execute("INSERT INTO tags (sync_uuid, name) VALUES (?, ?)",
                      {QStringLiteral("t-%1").arg(i), QStringLiteral("tag %1").arg(i)});
        for (int i = 0; i < hosts; ++i) {
            const std::int64_t host =
                c.execute(
                     "INSERT INTO hosts (sync_uuid, vault_id, group_id, label, address, ssh_identity_id, notes) "
                     "VALUES (?, 1, ?, ?, ?, ?, ?)",
                     {QStringLiteral("h-%1").arg(i), 1 + i % groups, QStringLiteral("host %1 ü").arg(i),
                      QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), 1 + i % keys,
                      i % 3 == 0 ? DatabaseValue(QStringLiteral("rack %1").arg(i % 40)) : DatabaseValue()})
                    .last_row_id;
            for (int t = 1; t <= 3; ++t)
                c.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES (?, ?, ?)",
                          {QStringLiteral("l-%1-%2").arg(i).arg(t), host, t});
        }
        for (int i = 0; i < rules; ++i)
            c.execute(
                "INSERT INTO port_forward_rules (sync_uuid, vault_id, host_id, direction, local_port) VALUES "
                "(?, 1, ?, 'local', ?)",
                {QStringLiteral("r-%1").arg(i), 1 + i, 10000 + i});
        // Timed from the start of the day, so that runs of one day export the same payload.
        for (int i = 0; i < history; ++i)
            c.execute(
                "INSERT INTO connection_history (sync_uuid, host_id, host_label, protocol, connected_at) VALUES "
                "(?, ?, 'host', 'ssh', datetime('now', 'start of day', ?))",
                {QStringLiteral("c-%1").arg(i), 1 + i % hosts, QStringLiteral("-%1 minutes").arg(i)});
        for (int i = 0; i < tombstones; ++i)
            c.execute("INSERT INTO sync_tombstones (entity_type, sync_uuid, deleted_at) VALUES (?, ?, ?)",
                      {i % 2 ? QStringLiteral("hosts") : QStringLiteral("connection_history"),
                       QStringLiteral("gone-%1").arg(i), QStringLiteral("2026-01-01T00:00:00Z")});
        // Fixed row times, for the same reason.
        for (const char* table : {"ssh_keys", "identities", "snippets", "groups_", "tags", "hosts", "host_tags",
                                  "port_forward_rules", "connection_history"}) {
            for (const char* column : {"created_at", "updated_at"}) {
                if (c.table_columns(table).contains(QLatin1String(column)))
                    c.execute(std::string("UPDATE ") + table + " SET " + column + " = '2026-01-01 00:00:00'");
            }
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int hosts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bench::BenchDatabase vault;
    export_bench_fill(vault.db, hosts);
    std::printf("%d hosts\n", hosts);
    using Export = PayloadJson (*)(DatabaseConnection&, const SyncPayloadSpec&, payload_store::RowSnapshots*);
    for (const SyncPayloadSpec& spec : {identities_payload(), records_payload(), auxiliary_payload()}) {
        // Only the export is timed: dropping the previous run's result is not part of it.
        const auto median_of_export = [&](Export exporter, bool with_rows, PayloadJson& payload,
                                          payload_store::RowSnapshots& rows) {
            std::vector<double> times;
            for (int i = 0; i < runs; ++i) {
                payload = PayloadJson();
                rows.clear();
                DatabaseSnapshot snapshot(vault.db.path());
                StatementCache statements;
                snapshot.connection().use_statement_cache(&statements);
                times.push_back(bench::time_of(
                    [&] { payload = exporter(snapshot.connection(), spec, with_rows ? &rows : nullptr); }));
                snapshot.connection().use_statement_cache(nullptr);
            }
            std::sort(times.begin(), times.end());
            return times[times.size() / 2];
        };
        PayloadJson before;
        PayloadJson now;
        payload_store::RowSnapshots rows_before;
        payload_store::RowSnapshots rows_now;
        const double plain_before = median_of_export(&testing::reference_export_payload, false, before, rows_before);
        const double plain_now = median_of_export(&payload_store::export_payload, false, now, rows_now);
        const bool plain_same = before.dump() == now.dump();
        const double rows_time_before = median_of_export(&testing::reference_export_payload, true, before, rows_before);
        const double rows_time_now = median_of_export(&payload_store::export_payload, true, now, rows_now);
        const bool same = plain_same && before.dump() == now.dump() && rows_before == rows_now;
        std::size_t records = 0;
        for (const auto& [key, value] : now.items())
            if (value.is_array()) records += value.size();
        std::printf(
            "%-10s %6zu records  first-written export %7.1f ms, now %7.1f ms; with row snapshots %7.1f ms, now "
            "%7.1f ms; same result: %s\n",
            qPrintable(spec.name), records, plain_before, plain_now, rows_time_before, rows_time_now,
            same ? "yes" : "NO");
    }
    return 0;
}
