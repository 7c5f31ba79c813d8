// One 32 MiB file up and down through a relay that holds each byte 10 ms each way (a 20 ms
// round trip), with SFTPSession and with OpenSSH's sftp in batch mode, alternating, and the
// ratios. "cold" is the whole run as a user meets it: connect, login, open SFTP, move the file;
// "warm" is the transfer alone on an open session (OpenSSH's login taken off its time).
//
//     sftp_rtt_bench [--runs=N] [--mib=N] [--delay-ms=N]
//
// Needs root (the fixture's test account) or runs as the current user with the fixture's key.

#include "queue_bench_support.h"
#include "sftp_bench_support.h"

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/connection.h"
#include "support/delaying_relay.h"
#include "support/sshd_fixture.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace marivelt;

namespace {

// Sorts its own copy, so the caller's run order stays as it was. With an even count it takes the
// upper of the two middle values: four runs give index 2, the third smallest. An empty list gives
// 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Feeds the file to the hash through the device, so a large file is not held in memory whole. A
// file that cannot be opened gives an empty array, which never equals a real SHA-256 digest, so a
// missing result counts as a mismatch.
QByteArray digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Seconds, one value per run in each direction.
struct Figures {
    std::vector<double> up, down;
};

// The divisor is kept at 1e-9 or more because a warm OpenSSH time can be exactly 0 after its login
// is taken off.
void print(const char* what, const Figures& ours, const Figures& theirs) {
    std::printf("%s: up %.2f s / OpenSSH %.2f s = %.2fx, down %.2f s / OpenSSH %.2f s = %.2fx\n", what, median(ours.up),
                median(theirs.up), median(ours.up) / std::max(median(theirs.up), 1e-9), median(ours.down),
                median(theirs.down), median(ours.down) / std::max(median(theirs.down), 1e-9));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    qint64 mib = 32;
    int delay_ms = 10;
    // Each mid() offset is the length of its prefix. Text that is not a number converts to 0, so a
    // bad --runs or --mib becomes 1 and a bad --delay-ms becomes 0. Unknown arguments are ignored.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--runs=")) runs = std::max(1, argument.mid(7).toInt());
        if (argument.startsWith("--mib=")) mib = std::max(1LL, argument.mid(6).toLongLong());
        if (argument.startsWith("--delay-ms=")) delay_ms = std::max(0, argument.mid(11).toInt());
    }
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::SshdFixture sshd;
    if (!bench::start_sshd(sshd)) return 1;
    QTemporaryDir local;
    const QString source = local.path() + "/source.bin";
    // The shift turns MiB into bytes: 32 becomes 33,554,432.
    bench::write_random(source, mib << 20, 7);
    const QByteArray source_digest = digest(source);
    test::DelayingRelay relay(sshd.port(), std::chrono::milliseconds(delay_ms));
    WorkerPool workers;
    const QString remote = sshd.scratch_dir();

    Figures cold, warm, their_cold, their_warm;
    for (int run = 0; run < runs; ++run) {
        // The upload has to go first: the download pass fetches the ours.bin and theirs.bin it
        // left on the server.
        for (const bool upload : {true, false}) {
            const QString ours_remote = remote + "/ours.bin";
            const QString ours_local = local.path() + "/ours.back";
            bench::settle_disk();
            QElapsedTimer whole;
            whole.start();
            // Each direction gets a new connection, so every cold figure includes a full connect
            // and login.
            SSHConnection connection(bench::sshd_parameters(sshd, relay.port()), workers);
            bench::run_looping(connection.connect());
            if (!connection.is_connected()) return 1;
            auto session = std::make_shared<SFTPSession>(connection.transport(), workers);
            bench::run_looping(session->open());
            QElapsedTimer transfer;
            transfer.start();
            bench::run_looping(upload ? session->upload(source, ours_remote)
                                      : session->download(ours_remote, ours_local));
            // Both clocks are read before the session closes, which keeps teardown and the digest
            // check out of the times.
            const double moved = transfer.elapsed() / 1000.0;
            const double total = whole.elapsed() / 1000.0;
            bench::run_looping(session->close());
            connection.close();
            // An upload is checked by reading the server's scratch folder straight from the local
            // disk. A mismatch is only printed; the run's times still count.
            const QByteArray check = digest(upload ? sshd.scratch_dir() + "/ours.bin" : ours_local);
            if (check != source_digest) std::printf("  our %s is not byte-identical\n", upload ? "upload" : "download");
            (upload ? cold.up : cold.down).push_back(total);
            (upload ? warm.up : warm.down).push_back(moved);

            const QString command = upload
                                        ? QStringLiteral("put %1 %2/theirs.bin").arg(source, remote)
                                        : QStringLiteral("get %1/theirs.bin %2/theirs.back").arg(remote, local.path());
            // Login is measured anew beside each transfer and subtracted for the warm figure: 1.50
            // s less 0.40 s gives 1.10 s. Noise could push a short transfer below zero, hence the
            // floor at 0.
            const double login = bench::openssh(sshd, relay.port(), "pwd");
            const double theirs = bench::openssh(sshd, relay.port(), command);
            (upload ? their_cold.up : their_cold.down).push_back(theirs);
            (upload ? their_warm.up : their_warm.down).push_back(std::max(0.0, theirs - login));
            std::printf("  run %d %-4s ours %.2f s (transfer %.2f s), OpenSSH %.2f s (login %.2f s)\n", run + 1,
                        upload ? "up" : "down", total, moved, theirs, login);
            std::fflush(stdout);
        }
    }
    // The delay applies each way, so 10 ms is printed as a 20 ms round trip.
    std::printf("%lld MiB through a %d ms round trip, medians of %d runs\n", static_cast<long long>(mib), 2 * delay_ms,
                runs);
    print("cold (login included)", cold, their_cold);
    print("warm (transfer alone)", warm, their_warm);
    return 0;
}
