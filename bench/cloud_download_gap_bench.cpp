// Downloads a 60 MiB file through each cloud provider against the loopback fake service
// (answering from a thread of its own), round after round (20 unless "--rounds N"), and
// prints the medians of the longest pause of the client's event loop meanwhile, as a 5 ms
// timer on it sees it, beside the download's time, and the same loop left idle for as long
// as the anchor. The whole process's time is printed at the end. Assertion-free: run by hand.

#include "core/sync/providers/dropbox_provider.h"
#include "core/sync/providers/google_drive_provider.h"
#include "core/sync/providers/onedrive_provider.h"
#include "support/fake_cloud_service.h"
#include "support/task_runner.h"
#include "utils/worker_pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace marivelt;
using namespace std::chrono_literals;

namespace {

constexpr qint64 FILE_BYTES = 60 * 1024 * 1024;

class GapServiceThread {
public:
    GapServiceThread() {
        _thread.start();
        _context.moveToThread(&_thread);
        run([this] { _service = std::make_unique<test::FakeCloudService>(); });
    }
    ~GapServiceThread() {
        run([this] { _service.reset(); });
        _thread.quit();
        _thread.wait();
    }
    template <typename Work>
    void run(Work work) {
        QMetaObject::invokeMethod(&_context, work, Qt::BlockingQueuedConnection);
    }
    test::FakeCloudService& service() { return *_service; }

private:
    QThread _thread;
    QObject _context;
    std::unique_ptr<test::FakeCloudService> _service;
};

// What one download (or one idle spell) showed of the event loop.
struct Round {
    double seconds = 0;
    qint64 longest = 0;   // ms, the download's end included
    qint64 transfer = 0;  // ms, while bytes arrive (the file's commit on the pool left out)
};

// Watches the loop with a 5 ms timer while `run` spins it.
class GapWatch {
public:
    GapWatch() {
        _ticker.setInterval(5);
        QObject::connect(&_ticker, &QTimer::timeout, [this] {
            const qint64 gap = _since_tick.restart();
            _gaps.emplace_back(_total.elapsed(), gap);
        });
    }
    template <typename Run>
    Round watch(Run run) {
        _gaps.clear();
        _total.start();
        _since_tick.start();
        _ticker.start();
        run();
        _ticker.stop();
        Round round;
        round.seconds = _total.nsecsElapsed() / 1e9;
        const qint64 end = _total.elapsed();
        round.longest = _since_tick.elapsed();
        for (const auto& [at, gap] : _gaps) {
            round.longest = std::max(round.longest, gap);
            if (at < end - 10) round.transfer = std::max(round.transfer, gap);
        }
        return round;
    }

private:
    QTimer _ticker;
    QElapsedTimer _since_tick;
    QElapsedTimer _total;
    std::vector<std::pair<qint64, qint64>> _gaps;  // (ending at, length), in ms
};

Round download_round(GapWatch& watch, AbstractCloudProvider& provider, const QString& remote, const QString& target) {
    return watch.watch([&] {
        const auto outcome = testing::run_task(provider.download_file(remote, target), 300000);
        if (!outcome.value) std::fprintf(stderr, "download failed: %s\n", qPrintable(outcome.error));
    });
}

// The same loop with nothing to do for as long, as the anchor of the figures.
Round idle_round(GapWatch& watch, double seconds) {
    return watch.watch([&] {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    });
}

template <typename Field>
double median(std::vector<Round> rounds, Field field) {
    std::sort(rounds.begin(), rounds.end(), [&](const Round& a, const Round& b) { return field(a) < field(b); });
    const std::size_t middle = rounds.size() / 2;
    return rounds.size() % 2 ? double(field(rounds[middle]))
                             : (field(rounds[middle - 1]) + field(rounds[middle])) / 2.0;
}

void print(const char* what, const std::vector<Round>& rounds) {
    qint64 worst = 0;
    int frozen = 0;
    for (const Round& round : rounds) {
        worst = std::max(worst, round.longest);
        if (round.longest >= 1000) ++frozen;
    }
    std::printf(
        "%-13s median: longest gap %6.1f ms, while bytes arrive %6.1f ms, time %6.3f s; worst %5lld ms; "
        "rounds over 1 s %d of %zu\n",
        what, median(rounds, [](const Round& r) { return r.longest; }),
        median(rounds, [](const Round& r) { return r.transfer; }),
        median(rounds, [](const Round& r) { return r.seconds; }), static_cast<long long>(worst), frozen, rounds.size());
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer process;
    process.start();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype rounds_at = arguments.indexOf(QStringLiteral("--rounds"));
    const int rounds = rounds_at >= 0 && rounds_at + 1 < arguments.size() ? arguments[rounds_at + 1].toInt() : 20;
    QTemporaryDir dir;
    WorkerPool workers(4);
    GapServiceThread thread;
    test::FakeCloudService& service = thread.service();
    const QString base = service.google_base();
    thread.run([&] {
        service.folders.insert("/Marivelt");
        service.files.insert("/Marivelt/big.bin", QByteArray(FILE_BYTES, 'x'));
        service.drive_items.insert("folder", {"Marivelt", {}, "application/vnd.google-apps.folder", {}, 0});
        service.drive_items.insert("big", {"big.bin", "folder", {}, QByteArray(FILE_BYTES, 'x'), 1});
    });

    OneDriveProvider onedrive("client-1", std::nullopt, OneDriveEndpoints{service.graph_base(), service.authority()});
    OneDriveDeviceFlow flow;
    flow.interval = 1ms;
    testing::run_task(onedrive.complete_device_flow(flow));
    GoogleDriveProvider drive("google-client", {}, "http://localhost:8765/callback", std::nullopt,
                              GoogleDriveEndpoints{base + "/auth", base + "/google/token", base + "/drive/v3",
                                                   base + "/upload/drive/v3", base + "/auth/drive.file"});
    testing::run_task(drive.authenticate("good-code"));
    DropboxProvider dropbox("app-key", "http://localhost:8765/callback", std::nullopt,
                            DropboxEndpoints{base + "/authorize", base + "/dropbox-api/oauth2/token",
                                             base + "/dropbox-api/2", base + "/dropbox-content/2"});
    testing::run_task(dropbox.authenticate("good-code"));

    struct Contender {
        const char* name;
        AbstractCloudProvider& provider;
        QString target;
        std::vector<Round> rounds;
    };
    std::vector<Contender> contenders = {{"OneDrive", onedrive, dir.filePath("onedrive"), {}},
                                         {"Google Drive", drive, dir.filePath("drive"), {}},
                                         {"Dropbox", dropbox, dir.filePath("dropbox"), {}}};
    for (Contender& contender : contenders) {
        // As the sync engine gives its providers: the file is synced to disk on the pool.
        contender.provider.set_blocking_runner(
            [&workers](std::function<void()> work) -> QCoro::Task<> { co_await workers.run(std::move(work)); });
    }
    std::vector<Round> idle;
    GapWatch watch;
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with another provider, so that none always meets a cold cache first.
        double seconds = 0;
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& contender = contenders[(round + turn) % contenders.size()];
            contender.rounds.push_back(
                download_round(watch, contender.provider, "/Marivelt/big.bin", contender.target));
            seconds += contender.rounds.back().seconds;
        }
        idle.push_back(idle_round(watch, seconds / double(contenders.size())));
    }
    std::printf("60 MiB download, %d rounds each; the event loop's longest pause:\n", rounds);
    for (const Contender& contender : contenders) print(contender.name, contender.rounds);
    print("idle loop", idle);
    std::printf("whole process %.3f s\n", process.nsecsElapsed() / 1e9);
    return 0;
}
