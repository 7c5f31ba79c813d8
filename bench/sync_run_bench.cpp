// What a sync run costs on a large vault, on the folder-backed cloud: (a) the first run
// into an empty folder, (b) a second device's first run, (c) a run with nothing changed,
// (d) a second such run, (e) a run after one host was edited, (f) the other device's
// run that receives it, (g) the first run after the program was started anew on an
// unchanged vault, in this process, and (h) the same as the whole process a user starts:
// a program of its own that opens the vault, runs once and ends.
// Each prints its wall time, the longest gap of a 10 ms GUI timer (and the GUI thread's
// CPU time within it, which a loaded machine's other programs do not inflate) and the
// peak memory,
// against python3 reading and canonically writing the payload files (a) wrote.
// (h) is started `rounds` times, each beside the same process's next run, with their
// least, middle and largest; with --cold the page cache is dropped before each (as root),
// so the vault's files come from the disk as after a reboot. (i) then times the steps
// only a first run after a start takes, each alone in a fresh process, beside the
// pre-sync copy every run takes at the same time.
// Usage: sync_run_bench [hosts] [--rounds N] [--cold]; 10,000 hosts and 3 rounds by
// default, the other records in proportion.
// (The bench starts itself with --first-run-after-start <data folder> <cloud folder> for
// (h) and with --first-run-steps <data folder> for (i).)
#include "core/database/database.h"
#include "core/sync/engine/pre_sync_backup.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "core/sync/state/sync_state.h"
#include "core/sync/state/synced_copies.h"
#include "support/sync_harness.h"
#include "sync_bench_vault.h"
#include "utils/errors.h"
#include "utils/file_digest.h"
#include "utils/retained_memory.h"
#include "utils/sha256_stream.h"
#include "utils/worker_pool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

// What a cloud service keeps of each file it holds: the content hash it computed when the
// file arrived, so that asking for a file's details costs no reading of it.
struct ServiceHashes {
    struct Entry {
        QString hash;
        qint64 size = 0;
        QDateTime modified;
    };
    std::map<QString, Entry> by_path;

    // Kept in a file for the program (h) starts: a service remembers them across sign-ins.
    void save(const QString& path) const {
        QJsonObject all;
        for (const auto& [file, entry] : by_path)
            all[file] = QJsonObject{{"hash", entry.hash},
                                    {"size", static_cast<double>(entry.size)},
                                    {"modified", static_cast<double>(entry.modified.toMSecsSinceEpoch())}};
        QFile out(path);
        if (out.open(QIODevice::WriteOnly)) out.write(QJsonDocument(all).toJson());
    }
    void load(const QString& path) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) return;
        const QJsonObject all = QJsonDocument::fromJson(in.readAll()).object();
        for (auto it = all.begin(); it != all.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            by_path[it.key()] = {entry["hash"].toString(), static_cast<qint64>(entry["size"].toDouble()),
                                 QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(entry["modified"].toDouble()))};
        }
    }
};

// The folder cloud with its copies and hashes done away from the GUI thread, where a
// real service does them: the stalls measured are then the engine's own. Both devices
// share one service, so a file either uploaded is known to both.
class ServiceLikeFolderProvider : public FolderCloudProvider {
public:
    ServiceLikeFolderProvider(const QString& root, std::shared_ptr<ServiceHashes> hashes)
        : FolderCloudProvider(root), _hashes(std::move(hashes)) {
        set_content_hash_known(true);
    }

    QCoro::Task<> upload_file(QString local_path, QString remote_path) override {
        const QString target = file_path(remote_path);
        // Named before the await: GCC 12 mishandles temporaries inside a co_await.
        QFuture<QString> copying = QtConcurrent::run([local_path, target] { return copy_whole(local_path, target); });
        const QString hash = co_await copying;
        const QFileInfo info(target);
        _hashes->by_path[target] = {hash, info.size(), info.lastModified()};
    }
    QCoro::Task<> download_file(QString remote_path, QString local_path) override {
        const QString source = file_path(remote_path);
        if (!QFileInfo(source).isFile()) throw RemoteFileNotFound(remote_path);
        // A download lands in a scratch file block by block, as a service's answer streams
        // in: no need to wait for the disk, nor to hold the whole file in memory.
        QFuture<void> copying = QtConcurrent::run([source, local_path] {
            QFile from(source);
            QFile to(local_path);
            if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw IoError("Cannot copy " + source);
            QByteArray block(256 * 1024, Qt::Uninitialized);
            for (qint64 got = 0; (got = from.read(block.data(), block.size())) != 0;) {
                if (got < 0 || to.write(block.constData(), got) != got) throw IoError("Cannot copy " + source);
            }
        });
        co_await copying;
    }
    QCoro::Task<std::optional<RemoteFileInfo>> get_file_info(QString remote_path) override {
        const QString path = file_path(remote_path);
        const QFileInfo info(path);
        if (!info.isFile()) co_return std::nullopt;
        const auto known = _hashes->by_path.find(path);
        if (known != _hashes->by_path.end() && known->second.size == info.size() &&
            known->second.modified == info.lastModified())
            co_return RemoteFileInfo{remote_path, info.size(), info.lastModified().toUTC(), known->second.hash};
        // A file the service did not see arrive (written by the test itself).
        QFuture<QString> hashing = QtConcurrent::run([path] { return sha256_file_hex(path); });
        const QString hash = co_await hashing;
        co_return RemoteFileInfo{remote_path, info.size(), info.lastModified().toUTC(), hash};
    }

private:
    // Copies a file block by block, as an upload streams in, and gives its content hash,
    // as a service computes it on arrival.
    static QString copy_whole(const QString& from, const QString& to) {
        QFile source(from);
        if (!source.open(QIODevice::ReadOnly)) throw IoError("Cannot copy " + from);
        // Replaced in one step, as a service swaps a file's content; how long the bench
        // machine's disk takes to make it durable is no cost of the sync.
        const QString part = to + QStringLiteral(".part");
        QFile target(part);
        if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw IoError("Cannot write " + part);
        Sha256Stream hash;
        QByteArray block(256 * 1024, Qt::Uninitialized);
        for (qint64 got = 0; (got = source.read(block.data(), block.size())) != 0;) {
            if (got < 0 || target.write(block.constData(), got) != got) throw IoError("Cannot write " + part);
            hash.add(QByteArray::fromRawData(block.constData(), got));
        }
        target.close();
        if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0)
            throw IoError("Cannot write " + to);
        return QString::fromLatin1(hash.finish().toHex());
    }

    std::shared_ptr<ServiceHashes> _hashes;
};

long peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// CPU time of the calling thread: a gap between two ticks that the GUI thread spent
// waiting for a core (other programs on a loaded machine) is no hold of the engine's.
qint64 gui_cpu_ms() {
    return static_cast<qint64>(bench::thread_cpu_ms());
}

void measure(const char* name, SyncDevice& device) {
    QElapsedTimer gap;
    qint64 longest = 0;
    qint64 longest_busy = 0;
    qint64 cpu_at_tick = gui_cpu_ms();
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.restart());
        const qint64 cpu = gui_cpu_ms();
        longest_busy = std::max(longest_busy, cpu - cpu_at_tick);
        cpu_at_tick = cpu;
    });
    gap.start();
    ticker.start();
    QElapsedTimer wall;
    wall.start();
    device.sync();
    const qint64 elapsed = wall.elapsed();
    ticker.stop();
    longest = std::max(longest, gap.elapsed());
    longest_busy = std::max(longest_busy, gui_cpu_ms() - cpu_at_tick);
    const SyncStats s = device.stats.value_or(SyncStats());
    std::printf(
        "%-32s wall %6lld ms  longest GUI stall %5lld ms (busy %4lld ms)  peak memory %ld MB  (%s; +%d ~%d -%d ^%d)\n",
        name, static_cast<long long>(elapsed), static_cast<long long>(longest), static_cast<long long>(longest_busy),
        peak_mb(), qPrintable(device.events.join(", ")), s.added, s.updated, s.deleted, s.pushed);
}

constexpr const char* SERVICE_HASHES = ".service_hashes.json";

// (h)'s program: opens the data folder as a start of the program does (database, sync
// state, engine, a signed-in provider) and runs once.
int first_run_after_start(const QString& data_dir, const QString& cloud_root) {
    QElapsedTimer opening;
    opening.start();
    WorkerPool workers;
    Database database(QDir(data_dir).filePath("marivelt.db"));
    database.initialize();
    SyncState state(QDir(data_dir).filePath("sync_state.json"));
    SyncEngine engine(data_dir, database, state, workers);
    engine.set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
    engine.set_connectivity_probe([](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return true; });
    const auto service = std::make_shared<ServiceHashes>();
    service->load(QDir(cloud_root).filePath(SERVICE_HASHES));
    engine.set_provider(std::make_shared<ServiceLikeFolderProvider>(cloud_root, service));
    const qint64 opened = opening.elapsed();
    QStringList events;
    QObject::connect(&engine, &SyncEngine::sync_completed, [&events] { events << "completed"; });
    QObject::connect(&engine, &SyncEngine::sync_error, [&events](const QString& error) { events << error; });
    QElapsedTimer running;
    running.start();
    const QString failure = finish(engine.sync(), 120000);
    const qint64 first_ms = running.elapsed();
    // The same process's next run, on the same unchanged vault: what the first one does more shows here.
    running.start();
    const QString later_failure = failure.isEmpty() ? finish(engine.sync(), 120000) : QString();
    const qint64 later_ms = running.elapsed();
    // No peak memory: Linux carries the starting bench's own over the exec.
    std::printf("open %lld ms, run %lld ms, the next run %lld ms (%s%s%s)\n", static_cast<long long>(opened),
                static_cast<long long>(first_ms), static_cast<long long>(later_ms), qPrintable(events.join(", ")),
                qPrintable(failure), qPrintable(later_failure));
    database.close();
    return failure.isEmpty() && later_failure.isEmpty() && events == QStringList{"completed", "completed"} ? 0 : 1;
}

double elapsed_ms(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// (i)'s program: what only the first run after a start does, each step alone, and the
// pre-sync copy that every run takes beside the database hash.
int first_run_steps(const QString& data_dir) {
    const QDir data(data_dir);
    std::size_t copies = 0;
    const double reading = elapsed_ms([&] {
        const std::optional<QByteArray> text = SyncedCopies::file_text(data.filePath(SyncEngine::COPIES_FILE));
        const auto read = text ? SyncedCopies::from_text(*text) : std::nullopt;
        copies = read ? read->second.size() : 0;
    });
    const double hashing =
        elapsed_ms([&] { SyncState::compute_database_hash(data.filePath(SyncEngine::DATABASE_FILE)); });
    const double copying = elapsed_ms([&] { PreSyncBackup(data_dir).take(std::chrono::system_clock::now()); });
    std::printf("copies file read %.0f ms (%zu copies), database hash %.0f ms; beside them: pre-sync copy %.0f ms\n",
                reading, copies, hashing, copying);
    return copies > 0 ? 0 : 1;
}

// Every clean page of the page cache, so that the next start reads the vault from the disk.
bool drop_page_cache() {
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2;
}

// "least / middle / largest" of the figures.
QString spread(std::vector<qint64> values) {
    if (values.empty()) return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 / %2 / %3").arg(values.front()).arg(values[values.size() / 2]).arg(values.back());
}

// Starts this bench as a program of its own; its output, how long it took and whether it completed.
QByteArray run_program(const QStringList& arguments, qint64& wall_ms, bool& completed) {
    QElapsedTimer whole;
    whole.start();
    QProcess program;
    program.start(QCoreApplication::applicationFilePath(), arguments);
    program.waitForFinished(180000);
    wall_ms = whole.elapsed();
    completed = program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    return program.readAllStandardOutput().trimmed();
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does: the peaks measured are the program's.
    limit_retained_memory();
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--first-run-after-start")
        return first_run_after_start(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && QByteArray(argv[1]) == "--first-run-steps")
        return first_run_steps(QString::fromLocal8Bit(argv[2]));
    int hosts = 10000;
    int rounds = 3;
    bool cold = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--cold") {
            cold = true;
        } else {
            hosts = std::max(1, std::atoi(argv[i]));
        }
    }
    SyncHarness harness;
    const auto service = std::make_shared<ServiceHashes>();
    for (SyncDevice* device : {harness.a.get(), harness.b.get()}) {
        device->provider = std::make_shared<ServiceLikeFolderProvider>(harness.cloud.path(), service);
        device->engine->set_provider(device->provider);
        device->engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
        device->database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
    }
    harness.a->credentials->set_master_password("bench");
    bench::fill_sync_vault(*harness.a->database, hosts);
    std::printf("%d hosts (peak memory after filling the vault: %ld MB)\n", hosts, peak_mb());

    measure("(a) first run, empty folder", *harness.a);
    measure("(b) second device, first run", *harness.b);
    measure("(c) run with no change", *harness.a);
    // Both sides were found in step by (c): nothing to download or merge now.
    measure("(d) another run with no change", *harness.a);
    // A time past every other row's, so the edit wins the merge on the other device.
    harness.a->database->execute(
        "UPDATE hosts SET label = 'edited host', updated_at = datetime('now', '+1 minute') WHERE sync_uuid = 'h-0'");
    measure("(e) one host edited", *harness.a);
    measure("(f) other device receives it", *harness.b);
    harness.a->restart();
    measure("(g) first run after a start", *harness.a);

    // The program closed, then started anew as a process of its own.
    service->save(harness.cloud.filePath(SERVICE_HASHES));
    const QString data_dir = harness.a->data_dir;
    harness.a->engine.reset();
    harness.a->database->close();
    const QRegularExpression runs(QStringLiteral("run (\\d+) ms, the next run (\\d+) ms"));
    std::vector<qint64> firsts;
    std::vector<qint64> nexts;
    std::vector<qint64> wholes;
    for (int round = 1; round <= rounds; ++round) {
        if (cold && !drop_page_cache()) {
            std::printf("(the page cache cannot be dropped: not root)\n");
            cold = false;
        }
        qint64 wall = 0;
        bool completed = false;
        const QByteArray out =
            run_program({QStringLiteral("--first-run-after-start"), data_dir, harness.cloud.path()}, wall, completed);
        std::printf("%-32s wall %6lld ms  (%s; %s)\n",
                    qPrintable(QStringLiteral("(h) whole process %1: start + run").arg(round)),
                    static_cast<long long>(wall), out.constData(), completed ? "completed" : "FAILED");
        const QRegularExpressionMatch found = runs.match(QString::fromUtf8(out));
        if (!completed || !found.hasMatch()) continue;
        firsts.push_back(found.captured(1).toLongLong());
        nexts.push_back(found.captured(2).toLongLong());
        wholes.push_back(wall);
    }
    std::printf(
        "(h) %zu rounds%s, least / middle / largest: first run %s ms, the next run %s ms, whole process %s ms\n",
        firsts.size(), cold ? " from a dropped page cache" : "", qPrintable(spread(firsts)), qPrintable(spread(nexts)),
        qPrintable(spread(wholes)));
    if (cold) drop_page_cache();
    qint64 steps_wall = 0;
    bool steps_done = false;
    const QByteArray steps = run_program({QStringLiteral("--first-run-steps"), data_dir}, steps_wall, steps_done);
    std::printf("%-32s %s%s\n", "(i) first run's own steps, apart", steps.constData(), steps_done ? "" : " FAILED");

    const QString script = QStringLiteral(
        "import json,sys,time\n"
        "t=time.time()\n"
        "for p in sys.argv[1:]:\n"
        "    json.dumps(json.load(open(p)), sort_keys=True)\n"
        "print('%d' % ((time.time()-t)*1000))\n");
    QStringList args{QStringLiteral("-c"), script};
    for (const char* name : {"sync_records_v2.json", "sync_identities_v1.json", "sync_auxiliary_v1.json"})
        args << harness.cloud_file(QString::fromLatin1(name));
    QProcess python;
    python.start(QStringLiteral("python3"), args);
    python.waitForFinished(120000);
    std::printf("%-32s wall %6s ms\n", "baseline: python3 load + dumps",
                python.readAllStandardOutput().trimmed().constData());
    return 0;
}
