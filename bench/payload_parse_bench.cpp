// What reading a downloaded records file costs: the whole parse the sync used to run,
// against the read that cuts the file at its records and reads the pieces side by side
// on the worker pool (asked for 1 piece, it still reads each top-level array apart).
// Best of 5 runs each: wall time, CPU time of all threads, and the heap the tree holds.
// Pin it to one core to see the work without the threads' help:
// taskset -c <core> build/bench/payload_parse_bench.
// Usage: payload_parse_bench [hosts] [pieces...]; 10,000 hosts (200 groups, 3 tags per host)
// and 1, 4 and the default number of pieces (0) by default.
#include "bench_support.h"
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payload_text/payload_file_writer.h"
#include "core/sync/payload_text/payload_layout.h"
#include "core/sync/payload_text/payload_parse.h"
#include "core/sync/payloads/records_payload.h"
#include "support/task_runner.h"
#include "utils/json_reader.h"

#include <QCoreApplication>

#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace marivelt;

namespace {

constexpr int BENCH_RUNS = 5;

// The process's CPU time in milliseconds, all threads together.
double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Bytes allocated and not yet freed, in every arena.
double heap_mb() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

struct BenchTimes {
    double wall_ms = 0;
    double cpu_ms = 0;
    double tree_mb = 0;  // the heap the value read holds
};

// The best wall and CPU times of `read`, whose value is kept in `last`: the previous value
// is released before each run, outside the times.
BenchTimes best_of(const std::function<PayloadJson()>& read, std::optional<PayloadJson>& last) {
    BenchTimes best;
    for (int run = 0; run < BENCH_RUNS; ++run) {
        last.reset();
        const double heap_before = heap_mb();
        const double cpu_start = cpu_ms();
        const double wall = bench::time_of([&] { last = read(); });
        const double cpu = cpu_ms() - cpu_start;
        best.tree_mb = heap_mb() - heap_before;
        if (run == 0 || wall < best.wall_ms) best.wall_ms = wall;
        if (run == 0 || cpu < best.cpu_ms) best.cpu_ms = cpu;
    }
    return best;
}

QByteArray records_file(int hosts) {
    bench::BenchDatabase database;
    bench::fill_hosts(database.db, hosts, std::max(1, hosts / 50), 3);
    PayloadJson payload;
    database.db.connection([&payload](DatabaseConnection& connection) {
        payload = payload_store::export_payload(connection, records_payload());
    });
    return PayloadFileWriter::write(payload);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int hosts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    std::vector<std::optional<int>> piece_counts;
    for (int i = 2; i < argc; ++i) {
        const int pieces = std::atoi(argv[i]);
        piece_counts.push_back(pieces > 0 ? std::optional<int>(pieces) : std::nullopt);
    }
    if (piece_counts.empty()) piece_counts = {1, 4, std::nullopt};

    const QByteArray bytes = records_file(hosts);
    std::printf("%d hosts: records file of %.1f MB\n", hosts, bytes.size() / 1e6);

    std::optional<PayloadJson> whole;
    const BenchTimes whole_times = best_of([&] { return json_reader::read(bytes, json_reader::PAYLOAD_DEPTH); }, whole);
    std::printf("  whole parse                      %7.1f ms wall %7.1f ms CPU, tree of %.0f MB\n", whole_times.wall_ms,
                whole_times.cpu_ms, whole_times.tree_mb);
    double scan_ms = 0;
    for (int run = 0; run < BENCH_RUNS; ++run) {
        const double ms = bench::time_of([&] { (void)PayloadLayout::scan(bytes, json_reader::PAYLOAD_DEPTH); });
        if (run == 0 || ms < scan_ms) scan_ms = ms;
    }
    std::printf("  scan for the cuts alone          %7.1f ms\n", scan_ms);

    WorkerPool workers;
    {
        // As the sync read it before: whole, on one pool thread.
        std::optional<PayloadJson> last;
        const BenchTimes times = best_of(
            [&] {
                auto whole_read = [&bytes] { return json_reader::read(bytes, json_reader::PAYLOAD_DEPTH); };
                testing::TaskOutcome<PayloadJson> read = testing::run_task(workers.run(whole_read));
                return read.value ? std::move(*read.value) : PayloadJson();
            },
            last);
        std::printf("  whole parse on a worker          %7.1f ms wall %7.1f ms CPU\n", times.wall_ms, times.cpu_ms);
    }
    for (const std::optional<int> pieces : piece_counts) {
        std::optional<PayloadJson> last;
        const BenchTimes times = best_of(
            [&] {
                testing::TaskOutcome<PayloadJson> read =
                    pieces ? testing::run_task(payload_parse::read(workers, bytes, *pieces))
                           : testing::run_task(payload_parse::read(workers, bytes));
                if (!read.value) std::printf("  read failed: %s\n", qPrintable(read.error));
                return read.value ? std::move(*read.value) : PayloadJson();
            },
            last);
        const bool same = last && *last == *whole && last->dump() == whole->dump();
        const std::string label = pieces ? std::to_string(*pieces) + " pieces" : std::string("default pieces");
        std::printf("  pieced read, %-19s %7.1f ms wall %7.1f ms CPU, tree of %.0f MB (%.1fx faster)%s\n",
                    label.c_str(), times.wall_ms, times.cpu_ms, times.tree_mb, whole_times.wall_ms / times.wall_ms,
                    same ? "" : "  RESULT DIFFERS");
    }
    return 0;
}
