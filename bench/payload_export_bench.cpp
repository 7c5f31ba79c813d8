// What exporting each payload costs on a large vault, read as the sync's local reader
// reads it: a read-only snapshot connection with a statement cache, with and without
// the row snapshots. Prints the median CPU time of the runs per payload for the export
// as first written (row by row through DatabaseRow and QString) and the current one,
// and whether both gave the same payload text and row snapshots. Then the sync's reader
// itself, wall time: on one connection, and in parts side by side on the worker pool (as
// many as it picks for the cores the process may use), with whether the parts gave the same.
// Usage: payload_export_bench [hosts [runs]]; 10,000 hosts and 5 runs by default, the
// other rows in proportion (more runs leave a profile mostly the exports').
#include "bench_support.h"
#include "core/database/database_snapshot.h"
#include "core/database/statement_cache.h"
#include "core/sync/payload_export/local_payload_reader.h"
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "support/reference_payload_export.h"
#include "support/task_runner.h"
#include "sync_bench_vault.h"
#include "utils/worker_pool.h"

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace marivelt;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int hosts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bench::BenchDatabase vault;
    bench::fill_sync_vault(vault.db, hosts, bench::SyncBenchVault::awkward_texts());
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
                    times[e].push_back(bench::cpu_ms_of([&] {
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

        // The reader as the sync calls it; the payloads are dropped outside the timing.
        WorkerPool workers;
        LocalPayloadReader one_connection(vault.db, workers, 1, true);
        LocalPayloadReader in_parts(vault.db, workers);
        LocalPayloadReader* readers[] = {&one_connection, &in_parts};
        double walls[2][2];  // [with rows][reader]
        bool parts_same = true;
        for (const bool with_rows : {false, true}) {
            std::vector<double> times[2];
            // Each reader meets the other's last result, as the two exports above do.
            LocalPayload read[2];
            for (int i = 0; i < runs; ++i) {
                for (int r = 0; r < 2; ++r) {
                    read[r] = LocalPayload();
                    times[r].push_back(bench::time_of(
                        [&] { read[r] = std::move(*testing::run_task(readers[r]->read(spec, with_rows)).value); }));
                }
                parts_same =
                    parts_same && read[0].payload.dump() == read[1].payload.dump() && read[0].rows == read[1].rows;
            }
            for (int r = 0; r < 2; ++r) {
                std::sort(times[r].begin(), times[r].end());
                walls[with_rows][r] = times[r][times[r].size() / 2];
            }
        }
        std::printf(
            "%-10s reader wall time: one connection %7.1f ms, in parts (%d cores) %7.1f ms; with row snapshots "
            "%7.1f ms, in parts %7.1f ms; same result: %s\n",
            qPrintable(spec.name), walls[0][0], QThread::idealThreadCount(), walls[0][1], walls[1][0], walls[1][1],
            parts_same ? "yes" : "NO");
    }
    return 0;
}
