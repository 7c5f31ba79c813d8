// What exporting each payload costs on a large vault, read as the sync's local reader
// reads it: a read-only snapshot connection with a statement cache, with and without
// the row snapshots. Prints the median CPU time of the runs per payload for the export
// as first written (row by row through DatabaseRow and QString) and the current one,
// and whether both gave the same payload text and row snapshots.
// Usage: payload_export_bench [hosts [runs]]; 10,000 hosts and 5 runs by default, the
// other rows in proportion (more runs leave a profile mostly the exports').
#include "bench_support.h"
#include "core/database/database_snapshot.h"
#include "core/database/statement_cache.h"
#include "core/sync/auxiliary_payload.h"
#include "core/sync/identities_payload.h"
#include "core/sync/payload_export.h"
#include "core/sync/records_payload.h"
#include "support/reference_payload_export.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace marivelt;

namespace {

// CPU time of the calling thread for one run of `work`, in ms: what other programs on a
// loaded machine take of the core does not count.
double export_bench_cpu_ms(const std::function<void()>& work) {
    const auto now = [] {
        timespec at{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
        return static_cast<double>(at.tv_sec) * 1000.0 + static_cast<double>(at.tv_nsec) / 1e6;
    };
    const double start = now();
    work();
    return now() - start;
}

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
    const Export exports[] = {&testing::reference_export_payload, &payload_store::export_payload};
    for (const SyncPayloadSpec& spec : {identities_payload(), records_payload(), auxiliary_payload()}) {
        // The two exports take turns, so that both meet the same heap and machine load;
        // only the export is timed, not dropping the previous run's result.
        PayloadJson payloads[2];
        payload_store::RowSnapshots rows[2];
        bool same = true;
        double medians[2][2];  // [with rows][export]
        for (const bool with_rows : {false, true}) {
            std::vector<double> times[2];
            for (int i = 0; i < runs; ++i) {
                for (int e = 0; e < 2; ++e) {
                    payloads[e] = PayloadJson();
                    rows[e].clear();
                    DatabaseSnapshot snapshot(vault.db.path());
                    StatementCache statements;
                    snapshot.connection().use_statement_cache(&statements);
                    times[e].push_back(export_bench_cpu_ms([&] {
                        payloads[e] = exports[e](snapshot.connection(), spec, with_rows ? &rows[e] : nullptr);
                    }));
                    snapshot.connection().use_statement_cache(nullptr);
                }
                same = same && payloads[0].dump() == payloads[1].dump() && rows[0] == rows[1];
            }
            for (int e = 0; e < 2; ++e) {
                std::sort(times[e].begin(), times[e].end());
                medians[with_rows][e] = times[e][times[e].size() / 2];
            }
        }
        std::size_t records = 0;
        for (const auto& [key, value] : payloads[1].items())
            if (value.is_array()) records += value.size();
        std::printf(
            "%-10s %6zu records  first-written export %7.1f ms, now %7.1f ms; with row snapshots %7.1f ms, now "
            "%7.1f ms; same result: %s\n",
            qPrintable(spec.name), records, medians[0][0], medians[0][1], medians[1][0], medians[1][1],
            same ? "yes" : "NO");
    }
    return 0;
}
