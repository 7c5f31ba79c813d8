// Moves files through the transfer queue to the local test sshd and, alternating with it,
// with OpenSSH's sftp in batch mode (its login, a "pwd" batch, taken off its times): 256 MiB
// each way and 1,000 files of 4 KiB each way queued as F5 queues a folder, first directly,
// then through a relay that holds each byte 10 ms each way (a 20 ms round trip). Also
// prints the longest pause of the GUI thread during the small files (and while idle, to
// tell the machine's own scheduling delays from ours), and OpenSSH through
// the relay at 0 ms against OpenSSH direct, to show the relay is not what limits.
// Needs root (the fixture's test account) or runs as the current user with the fixture's key.

#include "sftp_bench_support.h"

#include "protocols/ssh/connection.h"
#include "protocols/ssh/sftp_session.h"
#include "support/delaying_relay.h"
#include "support/sshd_fixture.h"
#include "ui/sftp/transfers/transfer_list_model.h"
#include "ui/sftp/transfers/transfer_queue.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

using namespace marivelt;

namespace {

constexpr int small_files = 1000;

QCoro::Task<> flag_done(QCoro::Task<> task, bool* done, QEventLoop* loop) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
    }
    *done = true;
    loop->quit();
}

// Runs the event loop itself (a test's qWaitFor sleeps 10 ms between looks, which would be timed too).
void run(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    QCoro::Task<> runner = flag_done(std::move(task), &done, &loop);
    if (!done) loop.exec();
}

void write_random(const QString& path, qint64 size, quint32 seed) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(static_cast<qsizetype>(std::min<qint64>(size, 1 << 20)), Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 written = 0; written < size; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

// Writes back what earlier runs left dirty, so a run does not pay for the one before it:
// the big files leave hundreds of MiB to flush, which slows the small files' creates and
// renames on the same disk.
void settle_disk() {
    ::sync();
}

// Seconds OpenSSH's sftp takes for `commands`, its login included.
double openssh(const test::SshdFixture& sshd, int port, const QString& commands) {
    settle_disk();
    QElapsedTimer timer;
    timer.start();
    bench::run_openssh_sftp(sshd, port, commands, 3600000);
    return timer.elapsed() / 1000.0;
}

// OpenSSH's time for `commands` without its login.
double openssh_net(const test::SshdFixture& sshd, int port, const QString& commands) {
    const double login = openssh(sshd, port, "pwd");
    return std::max(0.0, openssh(sshd, port, commands) - login);
}

// The longest gap between ticks of a 5 ms timer on the GUI thread while it runs.
class StallMeter {
public:
    StallMeter() {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            if (_last >= 0) {
                _longest = std::max(_longest, now - _last);
                if (now - _last > 50'000'000) ++_over_50ms;
            }
            _last = now;
        });
        _clock.start();
        _timer.start();
    }
    double longest_ms() const { return _longest / 1e6; }
    int over_50ms() const { return _over_50ms; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    qint64 _longest = 0;
    int _over_50ms = 0;
};

struct Ours {
    double seconds = 0;
    double stall_ms = 0;
    int stalls = 0;  // pauses over 50 ms
};

// Queues every (local, remote) pair on one session and waits until all have ended.
Ours through_queue(TransferQueue& queue, const std::shared_ptr<SFTPSession>& session, const QString& direction,
                   const QList<std::pair<QString, QString>>& files) {
    static quint64 next_session = 1;
    const quint64 id = next_session++;
    settle_disk();
    StallMeter meter;
    QElapsedTimer timer;
    timer.start();
    const int before = queue.model().rowCount();
    QEventLoop loop;
    int finished = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&queue.model(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& changed) {
            if (queue.model().at(changed.row()).is_finished() && ++finished == files.size()) loop.quit();
        });
    for (const auto& [local, remote] : files) queue.add_transfer(id, session, direction, local, remote);
    if (finished < files.size()) loop.exec();
    QObject::disconnect(counting);
    Ours ours{timer.elapsed() / 1000.0, meter.longest_ms(), meter.over_50ms()};
    for (int row = before; row < queue.model().rowCount(); ++row) {
        if (queue.model().at(row).state != TransferItem::State::done) {
            std::fprintf(stderr, "transfer failed: %s\n", qPrintable(queue.model().at(row).status));
            break;
        }
    }
    queue.clear_finished();
    return ours;
}

// The longest pause of the GUI thread while it does nothing at all: what the machine's own
// scheduling costs, against which the pauses during the small files are to be read.
void report_idle_pauses() {
    StallMeter meter;
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("GUI thread idle for 10 s: longest pause %.0f ms (%d over 50 ms)\n", meter.longest_ms(),
                meter.over_50ms());
    std::fflush(stdout);
}

void report(const char* what, const Ours& ours, double theirs, bool stall) {
    std::printf("%-34s queue %7.2f s   OpenSSH %7.2f s   ratio %.2f", what, ours.seconds, theirs,
                theirs > 0 ? ours.seconds / theirs : 0.0);
    if (stall) std::printf("   longest GUI pause %.0f ms (%d over 50 ms)", ours.stall_ms, ours.stalls);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::SshdFixture sshd;
    if (!bench::start_sshd(sshd)) return 1;
    QTemporaryDir local;
    const QString big = local.path() + "/big.bin";
    write_random(big, 256LL << 20, 1);
    const QString tree = local.path() + "/tree";
    QDir().mkpath(tree);
    for (int i = 0; i < small_files; ++i)
        write_random(tree + QStringLiteral("/f%1").arg(i, 4, 10, QChar('0')), 4096, i);

    WorkerPool workers;
    TransferQueue queue;
    test::DelayingRelay relay(sshd.port(), std::chrono::milliseconds(10));
    test::DelayingRelay quick_relay(sshd.port(), std::chrono::milliseconds(0));

    std::printf(
        "OpenSSH 256 MiB up, direct %.2f s, through the relay at 0 ms %.2f s\n",
        openssh_net(sshd, sshd.port(), QStringLiteral("put %1 %2/check.bin").arg(big, sshd.scratch_dir())),
        openssh_net(sshd, quick_relay.port(), QStringLiteral("put %1 %2/check.bin").arg(big, sshd.scratch_dir())));

    report_idle_pauses();

    // MARIVELT_BENCH_ONLY=loopback or rtt-20ms takes one half of the figures.
    const QByteArray only = qgetenv("MARIVELT_BENCH_ONLY");
    for (const auto& [label, port] :
         {std::pair<const char*, int>{"loopback", sshd.port()}, {"rtt-20ms", relay.port()}}) {
        if (!only.isEmpty() && only != label) continue;
        SSHConnection connection(bench::sshd_parameters(sshd, port), workers);
        run(connection.connect());
        if (!connection.is_connected()) return 1;
        auto session = std::make_shared<SFTPSession>(connection.transport(), workers);
        run(session->open());
        const QString remote = sshd.scratch_dir() + "/" + label;
        run(session->mkdir(remote));
        std::printf("-- %s\n", label);

        const Ours big_up = through_queue(queue, session, "upload", {{big, remote + "/ours.bin"}});
        const double their_big_up = openssh_net(sshd, port, QStringLiteral("put %1 %2/theirs.bin").arg(big, remote));
        report("256 MiB up", big_up, their_big_up, false);
        const Ours big_down =
            through_queue(queue, session, "download", {{local.path() + "/ours.back", remote + "/ours.bin"}});
        const double their_big_down =
            openssh_net(sshd, port, QStringLiteral("get %1/theirs.bin %2/theirs.back").arg(remote, local.path()));
        report("256 MiB down", big_down, their_big_down, false);

        // As F5 does: the folder first, then one request per file.
        run(session->mkdir(remote + "/ours-tree"));
        QList<std::pair<QString, QString>> up_files;
        for (int i = 0; i < small_files; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 4, 10, QChar('0'));
            up_files.append({tree + "/" + name, remote + "/ours-tree/" + name});
        }
        const Ours small_up = through_queue(queue, session, "upload", up_files);
        const double their_small_up =
            openssh_net(sshd, port, QStringLiteral("put -r %1 %2/theirs-tree").arg(tree, remote));
        report("1,000 x 4 KiB up", small_up, their_small_up, true);

        const QString back = local.path() + "/" + label + "-ours";
        QDir().mkpath(back);
        QList<std::pair<QString, QString>> down_files;
        for (int i = 0; i < small_files; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 4, 10, QChar('0'));
            down_files.append({back + "/" + name, remote + "/ours-tree/" + name});
        }
        const Ours small_down = through_queue(queue, session, "download", down_files);
        const QString their_back = local.path() + "/" + label + "-theirs";
        const double their_small_down =
            openssh_net(sshd, port, QStringLiteral("get -r %1/theirs-tree %2").arg(remote, their_back));
        report("1,000 x 4 KiB down", small_down, their_small_down, true);
        run(session->close());
        connection.close();
    }
    return 0;
}
