// One 256 MiB file up and down through the transfer queue to the local test sshd, alternating in
// one run with OpenSSH's sftp (its login, a "pwd" batch, taken off its times), with the SFTP
// session's plain transfer and with the session's call the queue makes (the queue's own cost is
// the distance from that call). Five rounds; prints each round and the medians side by side.
// Needs root (the fixture's test account) or runs as the current user with the fixture's key.
// MARIVELT_BENCH_ROUNDS sets the number of rounds.

#include "queue_bench_support.h"
#include "sftp_bench_support.h"

#include "protocols/sftp/sftp_session.h"
#include "support/sshd_fixture.h"
#include "ui/sftp/transfers/transfer_queue.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace marivelt;

namespace {

constexpr qint64 FILE_SIZE = qint64{256} << 20;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double session_alone(QCoro::Task<> task) {
    bench::settle_disk();
    QElapsedTimer timer;
    timer.start();
    bench::run_looping(std::move(task));
    return timer.elapsed() / 1000.0;
}

struct Figures {
    std::vector<double> queue;
    std::vector<double> session;
    std::vector<double> batch;  // the session's call the queue makes, without the queue
    std::vector<double> openssh;
};

void print(const char* what, const Figures& figures) {
    const double queue = median(figures.queue);
    const double session = median(figures.session);
    const double batch = median(figures.batch);
    const double openssh = median(figures.openssh);
    std::printf(
        "%-9s median  queue %5.2f s  session %5.2f s  session's queue call %5.2f s  OpenSSH %5.2f s  "
        "queue/OpenSSH %.2f  session/OpenSSH %.2f\n",
        what, queue, session, batch, openssh, queue / openssh, session / openssh);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = std::max(1, qEnvironmentVariableIntValue("MARIVELT_BENCH_ROUNDS") ?: 5);
    test::SshdFixture sshd;
    if (!bench::start_sshd(sshd)) return 1;
    QTemporaryDir local;
    const QString source = local.filePath("source.bin");
    bench::write_random(source, FILE_SIZE, 7);

    WorkerPool workers;
    std::optional<bench::BenchSession> opened = bench::open_bench_session(sshd, sshd.port(), "large", workers);
    if (!opened) {
        std::fprintf(stderr, "cannot log in to the test sshd\n");
        return 1;
    }
    const std::shared_ptr<SFTPSession> session = opened->session;
    const QString remote = opened->remote;
    TransferQueue queue;

    Figures up;
    Figures down;
    for (int round = 0; round < rounds; ++round) {
        const QString name = QStringLiteral("%1.bin").arg(round);
        const QString queued_up = remote + "/queue-" + name;
        const QString direct_up = remote + "/session-" + name;
        const QString theirs_up = remote + "/openssh-" + name;
        // Each round in another order, so that no path always comes first after the disk settled.
        const QString back = local.filePath("back-" + name);
        const std::function<void()> steps[] = {
            [&] {
                up.queue.push_back(bench::through_queue(queue, session, "upload", {{source, queued_up}}).seconds);
            },
            [&] {
                up.openssh.push_back(
                    bench::openssh_net(sshd, sshd.port(), QStringLiteral("put %1 %2").arg(source, theirs_up)));
            },
            [&] { up.session.push_back(session_alone(session->upload(source, direct_up))); },
            [&] {
                up.batch.push_back(
                    session_alone(session->upload_in_batch(QueuedUpload{name, source, direct_up + ".batch", [] {}})));
            },
        };
        const std::function<void()> back_steps[] = {
            [&] {
                down.queue.push_back(bench::through_queue(queue, session, "download", {{back, queued_up}}).seconds);
            },
            [&] {
                down.openssh.push_back(
                    bench::openssh_net(sshd, sshd.port(), QStringLiteral("get %1 %2").arg(theirs_up, back)));
            },
            [&] { down.session.push_back(session_alone(session->download(direct_up, back))); },
            [&] {
                down.batch.push_back(session_alone(session->download_in_batch(direct_up, back)));
                bench::run_looping(
                    [](std::shared_ptr<SFTPSession> s) -> QCoro::Task<> { co_await s->finish_batch(); }(session));
            },
        };
        for (int step = 0; step < 4; ++step) steps[(step + round) % 4]();
        for (int step = 0; step < 4; ++step) {
            back_steps[(step + round) % 4]();
            QFile::remove(back);
        }
        std::printf(
            "round %d  up: queue %.2f s, session %.2f s, queue call %.2f s, OpenSSH %.2f s   down: queue "
            "%.2f s, session %.2f s, queue call %.2f s, OpenSSH %.2f s\n",
            round + 1, up.queue.back(), up.session.back(), up.batch.back(), up.openssh.back(), down.queue.back(),
            down.session.back(), down.batch.back(), down.openssh.back());
        std::fflush(stdout);
        bench::run_looping(session->remove(queued_up));
        bench::run_looping(session->remove(direct_up));
        bench::run_looping(session->remove(direct_up + ".batch"));
        bench::run_looping(session->remove(theirs_up));
    }
    std::printf("256 MiB, %d rounds alternated:\n", rounds);
    print("upload", up);
    print("download", down);
    opened->connection->close();
    return 0;
}
