// A folder of small files up and down through the transfer queue, queued as F5 queues a folder,
// against OpenSSH's sftp `put -r` and `get -r` in batch mode, alternating, with the ratios: into a
// new folder, then again over the files that are there now.
// "cold" is the whole run as a user meets it: connect, login, open SFTP, then the folder (created
// before an upload, listed before a download, as the panes do); for OpenSSH the whole process.
// "warm" is the files alone on an open session (OpenSSH's login, a "pwd" batch, taken off).
//
//     sftp_small_files_bench [--files=N, default 10000] [--kib=N, default 1] [--runs=N] [--delay-ms=N]
//
// --delay-ms holds each byte that long each way in a relay (10 gives a 20 ms round trip); 0 goes
// straight to the sshd. Needs root (the fixture's test account) or runs as the current user with
// the fixture's key.

#include "queue_bench_support.h"
#include "sftp_bench_support.h"

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/connection.h"
#include "support/delaying_relay.h"
#include "support/sshd_fixture.h"
#include "ui/sftp/transfers/transfer_queue.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace marivelt;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// How many of `names` differ between the two folders, a missing file counting as different.
int differing(const QString& one, const QString& other, const QStringList& names) {
    int count = 0;
    for (const QString& name : names) {
        if (!QFile::exists(other + "/" + name) || read_all(one + "/" + name) != read_all(other + "/" + name)) ++count;
    }
    return count;
}

struct Figures {
    std::vector<double> up, down;
};

struct Pass {
    Figures cold, warm, their_cold, their_warm;
};

void print(const char* what, const Figures& ours, const Figures& theirs) {
    std::printf("%s: up %.2f s / OpenSSH %.2f s = %.2fx, down %.2f s / OpenSSH %.2f s = %.2fx\n", what, median(ours.up),
                median(theirs.up), median(ours.up) / std::max(median(theirs.up), 1e-9), median(ours.down),
                median(theirs.down), median(ours.down) / std::max(median(theirs.down), 1e-9));
}

}  // namespace

int main(int argc, char** argv) {
    int files = 10000;
    int kib = 1;
    int runs = 3;
    int delay_ms = 10;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--files=")) files = std::max(1, argument.mid(8).toInt());
        if (argument.startsWith("--kib=")) kib = std::max(0, argument.mid(6).toInt());
        if (argument.startsWith("--runs=")) runs = std::max(1, argument.mid(7).toInt());
        if (argument.startsWith("--delay-ms=")) delay_ms = std::max(0, argument.mid(11).toInt());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::SshdFixture sshd;
    if (!bench::start_sshd(sshd)) return 1;
    QTemporaryDir local;
    const QString tree = local.path() + "/tree";
    QDir().mkpath(tree);
    QStringList names;
    for (int i = 0; i < files; ++i) {
        names << QStringLiteral("f%1").arg(i, 5, 10, QChar('0'));
        bench::write_random(tree + "/" + names.back(), qint64(kib) * 1024, static_cast<quint32>(i));
    }
    std::unique_ptr<test::DelayingRelay> relay;
    int port = sshd.port();
    if (delay_ms > 0) {
        relay = std::make_unique<test::DelayingRelay>(sshd.port(), std::chrono::milliseconds(delay_ms));
        port = relay->port();
    }
    WorkerPool workers;
    TransferQueue queue;

    Pass fresh, again;
    for (int run = 0; run < runs; ++run) {
        const QString remote = sshd.scratch_dir() + QStringLiteral("/run%1").arg(run);
        const QString ours_remote = remote + "/ours";
        const QString ours_back = local.path() + QStringLiteral("/back%1").arg(run);
        const QString their_back = local.path() + QStringLiteral("/theirs%1").arg(run);
        QDir().mkpath(their_back);
        for (const bool replacing : {false, true}) {
            Pass& pass = replacing ? again : fresh;
            for (const bool upload : {true, false}) {
                bench::settle_disk();
                QElapsedTimer whole;
                whole.start();
                SSHConnection connection(bench::sshd_parameters(sshd, port), workers);
                bench::run_looping(connection.connect());
                if (!connection.is_connected()) return 1;
                auto session = std::make_shared<SFTPSession>(connection.transport(), workers);
                bench::run_looping(session->open());
                QElapsedTimer moving;
                moving.start();
                QList<std::pair<QString, QString>> pairs;
                if (upload) {
                    if (!replacing) {
                        bench::run_looping(session->mkdir(remote));
                        bench::run_looping(session->mkdir(ours_remote));
                    }
                    for (const QString& name : names) pairs.append({tree + "/" + name, ours_remote + "/" + name});
                } else {
                    QDir().mkpath(ours_back);
                    bench::run_looping([](std::shared_ptr<SFTPSession> listing, QString folder) -> QCoro::Task<> {
                        co_await listing->list_dir(folder);
                    }(session, ours_remote));
                    for (const QString& name : names) pairs.append({ours_back + "/" + name, ours_remote + "/" + name});
                }
                bench::through_queue(queue, session, upload ? "upload" : "download", pairs);
                const double moved = moving.elapsed() / 1000.0;
                const double total = whole.elapsed() / 1000.0;
                bench::run_looping(session->close());
                connection.close();
                const int wrong = upload ? differing(tree, ours_remote, names) : differing(tree, ours_back, names);
                if (wrong != 0) std::printf("  %d files of our %s differ\n", wrong, upload ? "upload" : "download");
                (upload ? pass.cold.up : pass.cold.down).push_back(total);
                (upload ? pass.warm.up : pass.warm.down).push_back(moved);

                // Into an existing folder OpenSSH puts a copy of the folder: the second time it replaces the first.
                const QString command = upload ? QStringLiteral("put -r %1 %2").arg(tree, remote)
                                               : QStringLiteral("get -r %1/tree %2").arg(remote, their_back);
                const double login = bench::openssh(sshd, port, "pwd");
                const double theirs = bench::openssh(sshd, port, command);
                (upload ? pass.their_cold.up : pass.their_cold.down).push_back(theirs);
                (upload ? pass.their_warm.up : pass.their_warm.down).push_back(std::max(0.0, theirs - login));
                std::printf("  run %d %-4s %-9s ours %.2f s (files %.2f s), OpenSSH %.2f s (login %.2f s)\n", run + 1,
                            upload ? "up" : "down", replacing ? "replacing" : "new", total, moved, theirs, login);
                std::fflush(stdout);
            }
        }
    }
    std::printf("%d x %d KiB, %s, medians of %d runs\n", files, kib,
                delay_ms > 0 ? qPrintable(QStringLiteral("%1 ms round trip").arg(2 * delay_ms)) : "loopback", runs);
    print("new folder, cold (login included)", fresh.cold, fresh.their_cold);
    print("new folder, warm (files alone)   ", fresh.warm, fresh.their_warm);
    print("over existing, cold              ", again.cold, again.their_cold);
    print("over existing, warm              ", again.warm, again.their_warm);
    return 0;
}
