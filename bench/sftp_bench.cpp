// Uploads and downloads 256 MiB to the local test sshd, once with our SFTPSession and
// once with OpenSSH's sftp, and prints the times and the ratio. Needs root (the fixture's
// test account) or runs as the current user with the fixture's key.

#include "sftp_bench_support.h"

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/connection.h"
#include "protocols/ssh/ssh_transport.h"
#include "support/sshd_fixture.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace marivelt;

namespace {

// Seconds a task takes to its end on the event loop.
double timed(QCoro::Task<> task) {
    QElapsedTimer timer;
    timer.start();
    bench::run(std::move(task));
    return timer.elapsed() / 1000.0;
}

double openssh_sftp(const test::SshdFixture& sshd, const QString& command) {
    QElapsedTimer timer;
    timer.start();
    bench::run_openssh_sftp(sshd, sshd.port(), command, 600000);
    return timer.elapsed() / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::SshdFixture sshd;
    if (!bench::start_sshd(sshd)) return 1;
    QTemporaryDir local;
    const QString source = local.path() + "/source.bin";
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator(1);
        for (int i = 0; i < 256; ++i) {
            generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block);
        }
    }

    WorkerPool workers;
    SSHConnection connection(bench::sshd_parameters(sshd, sshd.port()), workers);
    if (timed(connection.connect()) < 0 || !connection.is_connected()) return 1;
    SFTPSession session(connection.transport(), workers);
    timed(session.open());

    const QString remote_ours = sshd.scratch_dir() + "/ours.bin";
    const QString remote_theirs = sshd.scratch_dir() + "/theirs.bin";
    const double our_up = timed(session.upload(source, remote_ours));
    const double our_down = timed(session.download(remote_ours, local.path() + "/ours.back"));
    const double their_up = openssh_sftp(sshd, QStringLiteral("put %1 %2").arg(source, remote_theirs));
    const double their_down =
        openssh_sftp(sshd, QStringLiteral("get %1 %2").arg(remote_theirs, local.path() + "/theirs.back"));

    std::printf("256 MiB upload:   SFTPSession %.2f s, OpenSSH sftp %.2f s, ratio %.2f\n", our_up, their_up,
                our_up / their_up);
    std::printf("256 MiB download: SFTPSession %.2f s, OpenSSH sftp %.2f s, ratio %.2f\n", our_down, their_down,
                our_down / their_down);
    connection.close();
    return 0;
}
