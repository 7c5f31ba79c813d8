// What the benchmarks of the transfer queue share: runs on the event loop, files of random
// bytes, OpenSSH's times without its login, the GUI thread's pauses and one batch through the queue.
#pragma once

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/connection.h"
#include "sftp_bench_support.h"
#include "support/sshd_fixture.h"
#include "ui/sftp/transfers/transfer_list_model.h"
#include "ui/sftp/transfers/transfer_queue.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace marivelt::bench {

inline QCoro::Task<> flag_done_quitting(QCoro::Task<> task, bool* done, QEventLoop* loop) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
    }
    *done = true;
    loop->quit();
}

// Runs the event loop itself (a test's qWaitFor sleeps 10 ms between looks, which would be timed too).
inline void run_looping(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    QCoro::Task<> runner = flag_done_quitting(std::move(task), &done, &loop);
    if (!done) loop.exec();
}

inline void write_random(const QString& path, qint64 size, quint32 seed) {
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
inline void settle_disk() {
    ::sync();
}

// Seconds OpenSSH's sftp takes for `commands`, its login included.
inline double openssh(const test::SshdFixture& sshd, int port, const QString& commands) {
    settle_disk();
    QElapsedTimer timer;
    timer.start();
    bench::run_openssh_sftp(sshd, port, commands, 3600000);
    return timer.elapsed() / 1000.0;
}

// OpenSSH's time for `commands` without its login.
inline double openssh_net(const test::SshdFixture& sshd, int port, const QString& commands) {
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
inline Ours through_queue(TransferQueue& queue, const std::shared_ptr<SFTPSession>& session, const QString& direction,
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

// The ways to the sshd the benchmarks compare: "loopback" straight to its port and "rtt-20ms"
// through the relay; MARIVELT_BENCH_ONLY names one of them.
inline std::vector<std::pair<const char*, int>> chosen_ways(int direct_port, int relay_port) {
    const QByteArray only = qgetenv("MARIVELT_BENCH_ONLY");
    std::vector<std::pair<const char*, int>> ways;
    for (const auto& way : {std::pair<const char*, int>{"loopback", direct_port}, {"rtt-20ms", relay_port}}) {
        if (only.isEmpty() || only == way.first) ways.push_back(way);
    }
    return ways;
}

// A session logged in through `port`, and a fresh folder named `label` in the sshd's scratch folder.
struct BenchSession {
    std::unique_ptr<SSHConnection> connection;
    std::shared_ptr<SFTPSession> session;
    QString remote;
};
inline std::optional<BenchSession> open_bench_session(const test::SshdFixture& sshd, int port, const QString& label,
                                                      WorkerPool& workers) {
    BenchSession opened;
    opened.connection = std::make_unique<SSHConnection>(sshd_parameters(sshd, port), workers);
    run_looping(opened.connection->connect());
    if (!opened.connection->is_connected()) return std::nullopt;
    opened.session = std::make_shared<SFTPSession>(opened.connection->transport(), workers);
    run_looping(opened.session->open());
    opened.remote = sshd.scratch_dir() + "/" + label;
    run_looping(opened.session->mkdir(opened.remote));
    return opened;
}

}  // namespace marivelt::bench
