// Medians of alternating rounds, the transfer queue against OpenSSH's sftp in batch mode (its
// login taken off its times), on the local test sshd directly and through a relay that holds
// each byte 10 ms each way (a 20 ms round trip):
// - 10,000 files of 4 KiB uploaded and downloaded onto existing copies (each one replaced);
// - 32 MiB uploaded and downloaded, each round to a new name.
// Goals: every ratio at most 1.0. Usage: sftp_replacing_bench [rounds, default 5]; the
// environment's MARIVELT_BENCH_ONLY=loopback or rtt-20ms takes one half, MARIVELT_BENCH_CASE=32
// the cases whose name holds "32". Needs root (the
// fixture's test account) or runs as the current user with the fixture's key.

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
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace marivelt;
using bench::openssh_net;
using bench::through_queue;

namespace {

constexpr int small_files = 10000;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// MARIVELT_BENCH_CASE=32 takes only the cases whose name holds it.
bool wanted(const char* what) {
    const QByteArray only_case = qgetenv("MARIVELT_BENCH_CASE");
    return only_case.isEmpty() || QByteArray(what).contains(only_case);
}

void compare(const char* what, int rounds, const std::function<double(int)>& ours,
             const std::function<double(int)>& theirs) {
    if (!wanted(what)) return;
    std::vector<double> our_times;
    std::vector<double> their_times;
    for (int round = 0; round < rounds; ++round) {
        our_times.push_back(ours(round));
        their_times.push_back(theirs(round));
    }
    const double our = median(our_times);
    const double their = median(their_times);
    std::printf("%-32s queue %7.2f s   OpenSSH %7.2f s   ratio %.2f\n", what, our, their, their > 0 ? our / their : 0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString(argv[1]).toInt()) : 5;
    test::SshdFixture sshd;
    if (!bench::start_sshd(sshd)) return 1;
    QTemporaryDir local;
    const QString medium = local.path() + "/medium.bin";
    bench::write_random(medium, 32LL << 20, 2);
    const QString tree = local.path() + "/tree";
    QDir().mkpath(tree);
    for (int i = 0; i < small_files; ++i)
        bench::write_random(tree + QStringLiteral("/f%1").arg(i, 5, 10, QChar('0')), 4096, i);

    WorkerPool workers;
    TransferQueue queue;
    test::DelayingRelay relay(sshd.port(), std::chrono::milliseconds(10));
    for (const auto& [label, port] : bench::chosen_ways(sshd.port(), relay.port())) {
        std::optional<bench::BenchSession> opened = bench::open_bench_session(sshd, port, label, workers);
        if (!opened) return 1;
        const std::shared_ptr<SFTPSession> session = opened->session;
        SSHConnection& connection = *opened->connection;
        const QString remote = opened->remote;
        std::printf("-- %s, %d rounds\n", label, rounds);

        // The copies to replace: ours through the queue, OpenSSH's by itself.
        bench::run_looping(session->mkdir(remote + "/ours-tree"));
        const QString back = local.path() + "/" + label + "-ours";
        const QString their_back = local.path() + "/" + label + "-theirs";
        QDir().mkpath(back);
        QList<std::pair<QString, QString>> up_files;
        QList<std::pair<QString, QString>> down_files;
        for (int i = 0; i < small_files; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 5, 10, QChar('0'));
            up_files.append({tree + "/" + name, remote + "/ours-tree/" + name});
            down_files.append({back + "/" + name, remote + "/ours-tree/" + name});
        }
        if (wanted("10,000 x 4 KiB up, replacing") || wanted("10,000 x 4 KiB down, replacing")) {
            through_queue(queue, session, "upload", up_files);
            through_queue(queue, session, "download", down_files);
            openssh_net(sshd, port, QStringLiteral("put -r %1 %2/theirs-tree").arg(tree, remote));
            openssh_net(sshd, port, QStringLiteral("get -r %1/theirs-tree %2").arg(remote, their_back));
        }

        compare(
            "10,000 x 4 KiB up, replacing", rounds,
            [&](int) { return through_queue(queue, session, "upload", up_files).seconds; },
            [&](int) { return openssh_net(sshd, port, QStringLiteral("put %1/* %2/theirs-tree/").arg(tree, remote)); });
        compare(
            "10,000 x 4 KiB down, replacing", rounds,
            [&](int) { return through_queue(queue, session, "download", down_files).seconds; },
            [&](int) {
                return openssh_net(sshd, port, QStringLiteral("get %1/theirs-tree/* %2/").arg(remote, their_back));
            });
        compare(
            "32 MiB up", rounds,
            [&](int round) {
                return through_queue(queue, session, "upload",
                                     {{medium, remote + QStringLiteral("/ours-%1.bin").arg(round)}})
                    .seconds;
            },
            [&](int round) {
                return openssh_net(sshd, port,
                                   QStringLiteral("put %1 %2/theirs-%3.bin").arg(medium, remote).arg(round));
            });
        compare(
            "32 MiB down", rounds,
            [&](int round) {
                return through_queue(queue, session, "download",
                                     {{local.path() + QStringLiteral("/ours-%1.back").arg(round),
                                       remote + QStringLiteral("/ours-%1.bin").arg(round)}})
                    .seconds;
            },
            [&](int round) {
                return openssh_net(
                    sshd, port,
                    QStringLiteral("get %1/theirs-%3.bin %2/theirs-%3.back").arg(remote, local.path()).arg(round));
            });
        bench::run_looping(session->close());
        connection.close();
    }
    return 0;
}
