// What writing a payload's file text costs on a large vault: the one-thread writer the
// sync used, against the text written in parts side by side on the worker pool. Medians
// of the runs: wall time and CPU time of all threads; then, for the default cut, each
// part written alone on this thread, whose longest (plus the copy into place) is what
// the wall time comes to when enough cores are free; and SHA-256 of the text, the check
// made after an apply. Pinned to one core the wall time shows the cost of the cut:
// taskset -c <core> build/bench/payload_text_bench.
// Usage: payload_text_bench [hosts [runs [pieces...]]]; 10,000 hosts, 5 runs, and 4 and
// the default number of pieces (0) by default.
#include "bench_support.h"
#include "core/sync/auxiliary_payload.h"
#include "core/sync/identities_payload.h"
#include "core/sync/payload_export.h"
#include "core/sync/payload_file_writer.h"
#include "core/sync/payload_rules.h"
#include "core/sync/payload_text.h"
#include "core/sync/payload_text_cuts.h"
#include "core/sync/records_payload.h"
#include "support/task_runner.h"
#include "sync_bench_vault.h"
#include "utils/file_digest.h"

#include <QThread>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace marivelt;

namespace {

// The process's CPU time in milliseconds, all threads together.
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Minor page faults of the process so far: fresh memory the kernel hands out page by page.
long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct TextTimes {
    double wall_ms = 0;
    double cpu_ms = 0;
    double faults = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Medians of `runs` runs of `write`; the text of the last run is kept in `last`, the
// previous one released outside the times.
TextTimes times_of(int runs, const std::function<QByteArray()>& write, QByteArray& last) {
    std::vector<double> walls;
    std::vector<double> cpus;
    std::vector<double> faults;
    for (int run = 0; run < runs; ++run) {
        last = QByteArray();
        const double cpu_start = process_cpu_ms();
        const long faults_start = minor_faults();
        walls.push_back(bench::time_of([&] { last = write(); }));
        cpus.push_back(process_cpu_ms() - cpu_start);
        faults.push_back(static_cast<double>(minor_faults() - faults_start));
    }
    return {median(walls), median(cpus), median(faults)};
}

// Each part of the default cut written alone, one after another: the longest and all.
void print_parts(int runs, const PayloadJson& payload, int pieces) {
    PayloadTextCuts plan(payload);
    plan.cut_into(pieces);
    const std::vector<PayloadFileWriter::Cut>& cuts = plan.cuts();
    std::vector<double> longest_ms;
    std::vector<double> copy_ms;
    qsizetype smallest = 0;
    qsizetype largest = 0;
    for (int run = 0; run < runs; ++run) {
        std::vector<QByteArray> parts;
        double longest = 0;
        for (std::size_t at = 0; at <= cuts.size(); ++at) {
            const std::optional<PayloadFileWriter::Cut> from =
                at > 0 ? std::optional<PayloadFileWriter::Cut>(cuts[at - 1]) : std::nullopt;
            const std::optional<PayloadFileWriter::Cut> to =
                at < cuts.size() ? std::optional<PayloadFileWriter::Cut>(cuts[at]) : std::nullopt;
            longest = std::max(
                longest, bench::cpu_ms_of([&] { parts.push_back(PayloadFileWriter::write_part(payload, from, to)); }));
        }
        longest_ms.push_back(longest);
        smallest = largest = parts.front().size();
        for (const QByteArray& part : parts) {
            smallest = std::min(smallest, part.size());
            largest = std::max(largest, part.size());
        }
        copy_ms.push_back(bench::time_of([&] {
            qsizetype total = 0;
            for (const QByteArray& part : parts) total += part.size();
            QByteArray text(total, Qt::Uninitialized);
            char* into = text.data();
            for (const QByteArray& part : parts) {
                std::memcpy(into, part.constData(), static_cast<std::size_t>(part.size()));
                into += part.size();
            }
        }));
    }
    std::printf(
        "    %3zu parts of %.0f-%.0f kB (%.1f MB estimated): longest part %5.1f ms CPU, copied into place "
        "on one thread %5.1f ms\n",
        cuts.size() + 1, smallest / 1e3, largest / 1e3, plan.estimated_size() / 1e6, median(longest_ms),
        median(copy_ms));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int hosts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<std::optional<int>> piece_counts;
    for (int i = 3; i < argc; ++i) {
        const int pieces = std::atoi(argv[i]);
        piece_counts.push_back(pieces > 0 ? std::optional<int>(pieces) : std::nullopt);
    }
    if (piece_counts.empty()) piece_counts = {4, std::nullopt};

    bench::BenchDatabase vault;
    bench::SyncBenchVault shape;
    shape.group_parents = true;
    shape.host_notes = true;
    shape.tombstones_at_10000 = 2000;
    shape.fixed_times = true;
    bench::fill_sync_vault(vault.db, hosts, shape);
    WorkerPool workers;
    std::printf("%d hosts, %d runs, %d cores seen\n", hosts, runs, QThread::idealThreadCount());

    for (const SyncPayloadSpec& spec : {identities_payload(), records_payload(), auxiliary_payload()}) {
        // As the sync writes it: the sanitised merge.
        const PayloadJson payload = vault.db.connection([&spec](DatabaseConnection& connection) {
            return payload_rules::sanitize(spec, payload_store::export_payload(connection, spec));
        });
        QByteArray whole;
        const TextTimes old_times = times_of(
            runs, [&] { return payload_rules::file_text(payload); }, whole);
        std::printf("%s: %.1f MB\n", qPrintable(spec.file_name), whole.size() / 1e6);
        std::printf("    one thread (file_text)            %7.1f ms wall %7.1f ms CPU %6.0f page faults\n",
                    old_times.wall_ms, old_times.cpu_ms, old_times.faults);
        for (const std::optional<int> pieces : piece_counts) {
            QByteArray text;
            const TextTimes times = times_of(
                runs,
                [&] {
                    testing::TaskOutcome<QByteArray> written =
                        pieces ? testing::run_task(payload_text::write(workers, payload, *pieces))
                               : testing::run_task(payload_text::write(workers, payload));
                    return written.value ? std::move(*written.value) : QByteArray();
                },
                text);
            const std::string label = pieces ? std::to_string(*pieces) + " pieces" : std::string("default pieces");
            std::printf("    in parts, %-22s  %7.1f ms wall %7.1f ms CPU %6.0f page faults (%.1fx)%s\n", label.c_str(),
                        times.wall_ms, times.cpu_ms, times.faults, old_times.wall_ms / times.wall_ms,
                        text == whole ? "" : "  RESULT DIFFERS");
        }
        print_parts(runs, payload, payload_text::default_pieces(workers, payload));
        std::vector<double> digest_ms;
        for (int run = 0; run < runs; ++run) digest_ms.push_back(bench::time_of([&] { (void)sha256_bytes(whole); }));
        std::printf("    SHA-256 of the text                %7.1f ms\n", median(digest_ms));
    }
    return 0;
}
