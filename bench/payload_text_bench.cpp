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
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payload_text/payload_file_text.h"
#include "core/sync/payload_text/payload_file_writer.h"
#include "core/sync/payload_text/payload_text_cuts.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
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

// One way of making a text or its digest, and what it should give.
struct TextVariant {
    std::string label;
    std::function<QByteArray()> make;
    QByteArray expected;
};

// Medians of `runs` runs of each variant, the variants taking turns so that all meet the
// same machine load and heap; each result is released before the next run, outside the
// times. Marks a variant whose result differs from what it should give.
std::vector<TextTimes> times_in_turns(int runs, const std::vector<TextVariant>& variants, std::vector<bool>& differs) {
    std::vector<std::vector<double>> walls(variants.size());
    std::vector<std::vector<double>> cpus(variants.size());
    std::vector<std::vector<double>> faults(variants.size());
    differs.assign(variants.size(), false);
    for (int run = 0; run < runs; ++run) {
        for (std::size_t v = 0; v < variants.size(); ++v) {
            QByteArray result;
            const double cpu_start = process_cpu_ms();
            const long faults_start = minor_faults();
            walls[v].push_back(bench::time_of([&] { result = variants[v].make(); }));
            cpus[v].push_back(process_cpu_ms() - cpu_start);
            faults[v].push_back(static_cast<double>(minor_faults() - faults_start));
            if (result != variants[v].expected) differs[v] = true;
        }
    }
    std::vector<TextTimes> times;
    for (std::size_t v = 0; v < variants.size(); ++v)
        times.push_back({median(walls[v]), median(cpus[v]), median(faults[v])});
    return times;
}

QByteArray value_of(testing::TaskOutcome<QByteArray>&& outcome) {
    if (!outcome.value) std::printf("    failed: %s\n", qPrintable(outcome.error));
    return outcome.value ? std::move(*outcome.value) : QByteArray();
}

// Each part of the default cut written alone, one after another: the longest and all.
void print_parts(int runs, const PayloadJson& payload, int pieces) {
    PayloadTextCuts plan(payload);
    plan.cut_into(pieces);
    const std::vector<PayloadFileWriter::Cut>& cuts = plan.cuts();
    std::vector<double> longest_ms;
    std::vector<double> copy_ms;
    std::vector<double> copy_faults;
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
        const long faults_start = minor_faults();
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
        copy_faults.push_back(static_cast<double>(minor_faults() - faults_start));
    }
    std::printf(
        "    %3zu parts of %.0f-%.0f kB (%.1f MB estimated): longest part %5.1f ms CPU, copied into place "
        "on one thread %5.1f ms (%.0f page faults)\n",
        cuts.size() + 1, smallest / 1e3, largest / 1e3, plan.estimated_size() / 1e6, median(longest_ms),
        median(copy_ms), median(copy_faults));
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
    bench::fill_sync_vault(vault.db, hosts, bench::SyncBenchVault::awkward_texts());
    WorkerPool workers;
    std::printf("%d hosts, %d runs, %d cores seen\n", hosts, runs, QThread::idealThreadCount());

    for (const SyncPayloadSpec& spec : {identities_payload(), records_payload(), auxiliary_payload()}) {
        // As the sync writes it: the sanitised merge.
        const PayloadJson payload = vault.db.connection([&spec](DatabaseConnection& connection) {
            return payload_rules::sanitize(spec, payload_store::export_payload(connection, spec));
        });
        const QByteArray whole = payload_rules::file_text(payload);
        const QByteArray digest = sha256_bytes(whole);
        std::printf("%s: %.1f MB\n", qPrintable(spec.file_name), whole.size() / 1e6);
        std::vector<TextVariant> variants;
        variants.push_back({"one thread (file_text)", [&] { return payload_rules::file_text(payload); }, whole});
        for (const std::optional<int> pieces : piece_counts) {
            const std::string label =
                "in parts, " + (pieces ? std::to_string(*pieces) + " pieces" : std::string("default pieces"));
            variants.push_back({label,
                                [&workers, &payload, pieces] {
                                    return value_of(
                                        pieces ? testing::run_task(payload_file_text::write(workers, payload, *pieces))
                                               : testing::run_task(payload_file_text::write(workers, payload)));
                                },
                                whole});
        }
        // The check after an apply: the text's digest, as it was made and in parts.
        variants.push_back({"digest of file_text on a worker",
                            [&] {
                                auto hashed = [&payload] { return sha256_bytes(payload_rules::file_text(payload)); };
                                return value_of(testing::run_task(workers.run(hashed)));
                            },
                            digest});
        variants.push_back({"digest of the text in parts",
                            [&] {
                                QByteArray text =
                                    value_of(testing::run_task(payload_file_text::write(workers, payload)));
                                auto hashed = [text = std::move(text)] { return sha256_bytes(text); };
                                return value_of(testing::run_task(workers.run(hashed)));
                            },
                            digest});
        variants.push_back({"parts hashed as written (digest)",
                            [&] { return value_of(testing::run_task(payload_file_text::digest(workers, payload))); },
                            digest});
        std::vector<bool> differs;
        const std::vector<TextTimes> times = times_in_turns(runs, variants, differs);
        for (std::size_t v = 0; v < variants.size(); ++v) {
            const double base = v < 1 + piece_counts.size() ? times[0].wall_ms : times[1 + piece_counts.size()].wall_ms;
            std::printf("    %-34s %7.1f ms wall %7.1f ms CPU %6.0f page faults (%.1fx)%s\n", variants[v].label.c_str(),
                        times[v].wall_ms, times[v].cpu_ms, times[v].faults, base / times[v].wall_ms,
                        differs[v] ? "  RESULT DIFFERS" : "");
        }
        print_parts(runs, payload, payload_file_text::default_pieces(workers, payload));
        std::vector<double> digest_ms;
        for (int run = 0; run < runs; ++run) digest_ms.push_back(bench::time_of([&] { (void)sha256_bytes(whole); }));
        std::printf("    SHA-256 of the text alone          %7.1f ms\n", median(digest_ms));
    }
    return 0;
}
