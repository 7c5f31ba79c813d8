// What the in-memory steps of a records payload cycle cost on a large vault: sanitising
// both sides, the merge, the two comparisons, the per-record changes, the file text and
// releasing the trees, in the situations of a sync run: (a) first run, (b) second device,
// (c) no change, (e) one host edited here, (f) the other device receives the edit.
// Each line ends in digests of the merged file text and of the changes, so that two
// builds can be told to give the same results.
// Usage: payload_steps_bench [hosts]; 10,000 hosts by default.
#include "core/database/database.h"
#include "core/database/database_connection.h"
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payload_merge/payload_delta.h"
#include "core/sync/payload_merge/payload_merge_outcome.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/payload_store.h"
#include "core/sync/payloads/records_payload.h"
#include "sync_bench_vault.h"
#include "utils/json_reader.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace marivelt;

namespace {

long peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The thread's CPU time, user and system: on a loaded machine the wall time mostly
// tells how long the step waited for a core.
class StepClock {
public:
    void start() {
        _at = now_us();
        _faults_at = faults();
    }
    long long restart() {
        const long long now = now_us();
        const long long elapsed = now - _at;
        _at = now;
        _faults.push_back(faults() - _faults_at);
        _faults_at = faults();
        return elapsed / 1000;
    }
    // Page faults of each step timed so far, in thousands, in their order: first touches
    // of fresh memory, which on a virtual machine can cost more than the step's own work.
    std::string faults_text() const {
        std::string text;
        for (const long count : _faults) text += (text.empty() ? "" : " ") + std::to_string(count / 1000);
        return text;
    }

private:
    static long long now_us() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }
    static long faults() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    }
    long long _at = 0;
    long _faults_at = 0;
    std::vector<long> _faults;
};

QByteArray short_digest(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12);
}

// One cycle's work as the cycle does it, each step timed.
void run_steps(const char* name, const SyncPayloadSpec& spec, const PayloadJson& local,
               const std::optional<QByteArray>& cloud_text) {
    StepClock step;
    const auto lap = [&step] { return step.restart(); };
    PayloadJson local_copy = local;
    PayloadJson cloud_copy;
    step.start();
    if (cloud_text) cloud_copy = json_reader::read(*cloud_text, json_reader::PAYLOAD_DEPTH);
    const long long parse = lap();
    auto* local_payload = new PayloadJson(payload_rules::sanitize(spec, std::move(local_copy)));
    const long long sanitize_local = lap();
    auto* remote_payload = new PayloadJson(payload_rules::sanitize(spec, std::move(cloud_copy)));
    const long long sanitize_remote = lap();
    auto* merged = new PayloadJson(payload_rules::merge(spec, *local_payload, *remote_payload, "2000-01-01T00:00:00Z"));
    const long long merge = lap();
    const bool apply = !payload_delta::same_payload(spec, *local_payload, *merged);
    const bool upload = !payload_delta::same_payload(spec, *remote_payload, *merged);
    const long long same = lap();
    PayloadJson changes;
    if (apply) changes = payload_delta::changes(spec, *local_payload, *merged);
    const long long delta = lap();
    int pushed = 0;
    QByteArray text;
    if (upload) pushed = payload_rules::count_pushed(spec, *merged, *remote_payload);
    const long long counting = lap();
    if (upload) text = payload_rules::file_text(*merged);
    const long long file = lap();
    const QByteArray merged_digest = short_digest(payload_rules::file_text(*merged));
    const QByteArray changes_digest = short_digest(payload_rules::file_text(changes));
    step.restart();
    delete local_payload;
    delete remote_payload;
    delete merged;
    changes = PayloadJson();
    const long long release = lap();
    std::printf(
        "%-22s parse %4lld  sanitize %3lld+%3lld  merge %3lld  same %3lld  changes %3lld  pushed %3lld  text %3lld  "
        "release %3lld ms  (apply %d upload %d pushed %d, %lld KB; merged %s changes %s)  peak %ld MB  "
        "thousand page faults by step: %s\n",
        name, parse, sanitize_local, sanitize_remote, merge, same, delta, counting, file, release, apply, upload,
        pushed, static_cast<long long>(text.size() / 1024), merged_digest.constData(), changes_digest.constData(),
        peak_mb(), step.faults_text().c_str());
}

// The cycle's merge step as one call that takes the sides, on sides sanitised anew once the
// steps above released theirs: its digests match theirs when it gives the same results.
void run_moving_merge(const SyncPayloadSpec& spec, const PayloadJson& local,
                      const std::optional<QByteArray>& cloud_text) {
    StepClock step;
    PayloadJson cloud_copy;
    if (cloud_text) cloud_copy = json_reader::read(*cloud_text, json_reader::PAYLOAD_DEPTH);
    PayloadJson local_side = payload_rules::sanitize(spec, PayloadJson(local));
    PayloadJson remote_side = payload_rules::sanitize(spec, std::move(cloud_copy));
    step.start();
    PayloadMergeOutcome outcome =
        PayloadMergeOutcome::of(spec, std::move(local_side), std::move(remote_side), "2000-01-01T00:00:00Z");
    const long long merging = step.restart();
    const QByteArray merged_digest = short_digest(payload_rules::file_text(outcome.merged));
    const QByteArray changes_digest =
        short_digest(payload_rules::file_text(outcome.changes_are_merge ? outcome.merged : outcome.changes));
    step.restart();
    local_side = PayloadJson();
    remote_side = PayloadJson();
    outcome.merged = PayloadJson();
    outcome.changes = PayloadJson();
    const long long release = step.restart();
    std::printf(
        "%-22s merge, compare and changes in one %3lld ms  release %3lld ms  (apply %d upload %d pushed %d; merged "
        "%s changes %s)  peak %ld MB  thousand page faults by step: %s\n",
        "  taking the sides", merging, release, outcome.apply, outcome.upload, outcome.pushed,
        merged_digest.constData(), changes_digest.constData(), peak_mb(), step.faults_text().c_str());
}

void run_both(const char* name, const SyncPayloadSpec& spec, const PayloadJson& local,
              const std::optional<QByteArray>& cloud_text) {
    run_steps(name, spec, local, cloud_text);
    run_moving_merge(spec, local, cloud_text);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int hosts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    QTemporaryDir dir;
    Database database(dir.filePath(QStringLiteral("bench.db")));
    database.initialize();
    bench::SyncBenchVault shape;
    shape.fixed_times = true;
    bench::fill_sync_vault(database, hosts, shape);
    const SyncPayloadSpec spec = records_payload();
    const PayloadJson local =
        database.connection([&spec](DatabaseConnection& c) { return payload_store::export_payload(c, spec); });
    const QByteArray cloud_text = payload_rules::file_text(payload_rules::sanitize(spec, local));
    PayloadJson edited = local;
    for (PayloadJson& host : edited["hosts"]) {
        if (host["sync_uuid"] == "h-0") {
            host["label"] = "edited host";
            host["updated_at"] = "2099-01-01T00:00:00Z";
        }
    }
    const QByteArray edited_text = payload_rules::file_text(payload_rules::sanitize(spec, edited));
    std::printf("%d hosts, records file %lld KB\n", hosts, static_cast<long long>(cloud_text.size() / 1024));
    run_both("(a) first run", spec, local, std::nullopt);
    run_both("(b) second device", spec, payload_rules::empty_payload(spec), cloud_text);
    run_both("(c) no change", spec, local, cloud_text);
    run_both("(e) one host edited", spec, edited, cloud_text);
    run_both("(f) receives the edit", spec, local, edited_text);
    return 0;
}
