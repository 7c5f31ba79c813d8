// Lists a folder of 10,000 entries in the SFTP panes, on the local test sshd, and prints
// medians of five alternating runs:
// - the remote pane from `navigate` to the painted table, against OpenSSH's `sftp -b` with
//   `ls -l` of that folder less its connect (a `pwd` batch in the same round);
// - the same listing while a 256 MiB download runs on the session;
// - the local pane on 10,000 files, from `navigate` to the painted table, against `ls -l`.
// Goals: remote within 1.3x of OpenSSH's listing, during the download within 2x of the idle
// listing, local within 1.5x of `ls -l`. Needs root (the fixture's test account) or runs as
// the current user with the fixture's key.

#include "sftp_bench_support.h"

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/connection.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_transport.h"
#include "support/sshd_fixture.h"
#include "ui/sftp/panes/file_browser.h"
#include "ui/sftp/panes/local_browser.h"
#include "ui/sftp/panes/local_file_model.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace marivelt;
using bench::flag_done;
using bench::run;

namespace {

constexpr int rounds = 5;
constexpr int entry_count = 10000;

double seconds_of(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    const double spent = timer.nsecsElapsed() / 1e9;
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE")) std::fprintf(stderr, "  %.3f s\n", spent);
    return spent;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double openssh_batch(const test::SshdFixture& sshd, const QString& command) {
    return seconds_of([&] { bench::run_openssh_sftp(sshd, sshd.port(), command, 600000); });
}

double ls_long(const QString& folder) {
    return seconds_of([&] {
        QProcess ls;
        ls.start("ls", {"-l", folder});
        ls.waitForFinished(600000);
        ls.readAllStandardOutput();
    });
}

// Runs a shell command on the server as the test user and waits for it to end.
void remote(SSHConnection& connection, const QString& command) {
    auto channel = connection.transport()->open_session_channel();
    channel->request_exec(command);
    while (!channel->read(65536, std::chrono::seconds(120)).isEmpty()) {
    }
}

// One download of the big file at a time, started on request.
class BackgroundDownload {
public:
    BackgroundDownload(SFTPSession& session, QString remote_path, QString local_path)
        : _session(session), _remote(std::move(remote_path)), _local(std::move(local_path)) {}
    ~BackgroundDownload() { wait(); }

    // Starts a download and returns once it moves data.
    void start() {
        wait();
        _done = false;
        _moving = false;
        _timer.start();
        _runner = std::make_unique<QCoro::Task<>>(flag_done(
            _session.download(_remote, _local, [this](qint64, qint64) { _moving = true; }), &_done, &_failure));
        if (!QTest::qWaitFor([this] { return _moving.load() || _done; }, 60000)) {
            std::fprintf(stderr, "download did not start\n");
        }
    }
    bool running() const { return !_done; }
    // Waits for the download to end; its length in seconds.
    double wait() {
        if (_done) return 0;
        if (!QTest::qWaitFor([this] { return _done; }, 600000)) std::fprintf(stderr, "download did not end\n");
        if (!_failure.isEmpty()) std::fprintf(stderr, "download failed: %s\n", qPrintable(_failure));
        return _timer.nsecsElapsed() / 1e9;
    }

private:
    SFTPSession& _session;
    QString _remote;
    QString _local;
    bool _done = true;
    std::atomic<bool> _moving = false;
    QString _failure;
    QElapsedTimer _timer;
    std::unique_ptr<QCoro::Task<>> _runner;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::SshdFixture sshd;
    if (!bench::start_sshd(sshd)) return 1;

    WorkerPool workers;
    SSHConnection connection(bench::sshd_parameters(sshd, sshd.port()), workers);
    run(connection.connect());
    if (!connection.is_connected()) return 1;
    auto session = std::make_shared<SFTPSession>(connection.transport(), workers);
    run(session->open());

    const QString base = sshd.scratch_dir();
    const QString many = base + "/many";
    remote(connection, "mkdir " + many + " && cd " + many + " && seq -f 'file-%05g.txt' " +
                           QString::number(entry_count) + " | xargs touch && head -c 268435456 /dev/urandom > " + base +
                           "/big.bin");
    QTemporaryDir local;
    const QString local_many = local.path() + "/many";
    QDir().mkpath(local_many);
    for (int i = 1; i <= entry_count; ++i) {
        QFile(local_many + QStringLiteral("/file-%1.txt").arg(i, 5, 10, QChar('0'))).open(QIODevice::WriteOnly);
    }

    FileBrowser remote_pane(session);
    remote_pane.resize(1000, 700);
    remote_pane.show();
    LocalBrowser local_pane(local.path());
    local_pane.resize(1000, 700);
    local_pane.show();
    if (!QTest::qWaitForWindowExposed(&remote_pane) || !QTest::qWaitForWindowExposed(&local_pane)) {
        std::fprintf(stderr, "panes not shown\n");
    }
    run(remote_pane.navigate(base));

    BackgroundDownload download(*session, base + "/big.bin", local.path() + "/big.bin");
    const auto remote_listing = [&] {
        const double spent = seconds_of([&] {
            run(remote_pane.navigate(many));
            remote_pane.grab();
        });
        if (remote_pane.model()->rowCount() != entry_count) std::fprintf(stderr, "remote rows missing\n");
        run(remote_pane.navigate(base));
        return spent;
    };

    const auto session_listing = [&] {
        return seconds_of([&] {
            auto list = [](std::shared_ptr<SFTPSession> session, QString path) -> QCoro::Task<> {
                QCoro::Task<QList<FileEntry>> listing = session->list_dir(path);
                co_await listing;
            };
            run(list(session, many));
        });
    };

    std::vector<double> ours, session_only, openssh_list, openssh_connect, during, download_length, local_ours,
        local_ls;
    int overlapped = 0;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(remote_listing());
        session_only.push_back(session_listing());
        openssh_list.push_back(openssh_batch(sshd, "ls -l " + many));
        openssh_connect.push_back(openssh_batch(sshd, "pwd"));
        local_ours.push_back(seconds_of([&] {
            local_pane.navigate(local_many);
            local_pane.grab();
        }));
        if (local_pane.model()->rowCount() != entry_count) std::fprintf(stderr, "local rows missing\n");
        local_pane.navigate(local.path());
        local_ls.push_back(ls_long(local_many));
        download.start();
        during.push_back(remote_listing());
        if (download.running()) ++overlapped;
        download_length.push_back(download.wait());
    }

    std::vector<double> openssh_net;
    for (int i = 0; i < rounds; ++i) openssh_net.push_back(openssh_list[i] - openssh_connect[i]);
    const double remote_idle = median(ours);
    const double their_listing = median(openssh_net);
    const double remote_busy = median(during);
    const double local_listing = median(local_ours);
    const double their_local = median(local_ls);

    std::printf(
        "remote pane, %d entries: navigate to painted table %.3f s; OpenSSH ls -l %.3f s less connect %.3f s "
        "= %.3f s; ratio %.2f (goal 1.3)\n",
        entry_count, remote_idle, median(openssh_list), median(openssh_connect), their_listing,
        remote_idle / their_listing);
    std::printf("  of which the session's list_dir alone %.3f s\n", median(session_only));
    std::printf(
        "remote pane during a 256 MiB download: %.3f s; ratio to idle %.2f (goal 2.0); the download still ran "
        "at the end in %d of %d rounds; the download alone took %.2f s\n",
        remote_busy, remote_busy / remote_idle, overlapped, rounds, median(download_length));
    std::printf("local pane, %d files: navigate to painted table %.3f s; ls -l %.3f s; ratio %.2f (goal 1.5)\n",
                entry_count, local_listing, their_local, local_listing / their_local);
    run(session->close());
    connection.close();
    return 0;
}
