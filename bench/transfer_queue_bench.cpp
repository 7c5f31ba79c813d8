// Moves files through the transfer queue to the local test sshd and, alternating with it,
// with OpenSSH's sftp in batch mode (its login, a "pwd" batch, taken off its times): 256 MiB
// each way and 10,000 files of 4 KiB each way queued as F5 queues a folder, first directly,
// then through a relay that holds each byte 10 ms each way (a 20 ms round trip). Also
// prints the longest pause of the GUI thread during the small files (and while idle, to
// tell the machine's own scheduling delays from ours), and OpenSSH through
// the relay at 0 ms against OpenSSH direct, to show the relay is not what limits.
// Needs root (the fixture's test account) or runs as the current user with the fixture's key.

#include "queue_bench_support.h"
#include "sftp_bench_support.h"

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/connection.h"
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
using bench::openssh_net;
using bench::Ours;
using bench::StallMeter;
using bench::through_queue;
using bench::write_random;

namespace {

constexpr int small_files = 10000;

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
        write_random(tree + QStringLiteral("/f%1").arg(i, 5, 10, QChar('0')), 4096, i);

    WorkerPool workers;
    TransferQueue queue;
    test::DelayingRelay relay(sshd.port(), std::chrono::milliseconds(10));
    test::DelayingRelay quick_relay(sshd.port(), std::chrono::milliseconds(0));

    std::printf(
        "OpenSSH 256 MiB up, direct %.2f s, through the relay at 0 ms %.2f s\n",
        openssh_net(sshd, sshd.port(), QStringLiteral("put %1 %2/check.bin").arg(big, sshd.scratch_dir())),
        openssh_net(sshd, quick_relay.port(), QStringLiteral("put %1 %2/check.bin").arg(big, sshd.scratch_dir())));

    report_idle_pauses();

    for (const auto& [label, port] : bench::chosen_ways(sshd.port(), relay.port())) {
        std::optional<bench::BenchSession> opened = bench::open_bench_session(sshd, port, label, workers);
        if (!opened) return 1;
        const std::shared_ptr<SFTPSession> session = opened->session;
        SSHConnection& connection = *opened->connection;
        const QString remote = opened->remote;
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
        bench::run_looping(session->mkdir(remote + "/ours-tree"));
        QList<std::pair<QString, QString>> up_files;
        for (int i = 0; i < small_files; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 5, 10, QChar('0'));
            up_files.append({tree + "/" + name, remote + "/ours-tree/" + name});
        }
        const Ours small_up = through_queue(queue, session, "upload", up_files);
        const double their_small_up =
            openssh_net(sshd, port, QStringLiteral("put -r %1 %2/theirs-tree").arg(tree, remote));
        report("10,000 x 4 KiB up", small_up, their_small_up, true);

        const QString back = local.path() + "/" + label + "-ours";
        QDir().mkpath(back);
        QList<std::pair<QString, QString>> down_files;
        for (int i = 0; i < small_files; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 5, 10, QChar('0'));
            down_files.append({back + "/" + name, remote + "/ours-tree/" + name});
        }
        const Ours small_down = through_queue(queue, session, "download", down_files);
        const QString their_back = local.path() + "/" + label + "-theirs";
        const double their_small_down =
            openssh_net(sshd, port, QStringLiteral("get -r %1/theirs-tree %2").arg(remote, their_back));
        report("10,000 x 4 KiB down", small_down, their_small_down, true);
        bench::run_looping(session->close());
        connection.close();
    }
    return 0;
}
