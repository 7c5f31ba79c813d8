// Downloads a remote folder of many small files on the local test sshd through the SFTP page, as
// a user does with F5, into the folder the local pane shows, and prints the times and the longest
// pause of the GUI thread:
// - the files selected one by one (one queue row each, each finished download asks the local
//   pane to refresh);
// - the same files as one selected folder;
// - OpenSSH's `sftp -b` with `get -r` of that folder.
// Goal: the selected files within the folder's time, no pause of the GUI thread growing with the
// count. Usage: sftp_many_downloads_bench [file count, default 10000] [delay each way in ms through
// a relay, default none; 10 gives a 20 ms round trip]. Needs root (the page logs
// in with the fixture's password).

#include "sftp_bench_support.h"

#include "protocols/sftp/sftp_session.h"
#include "support/delaying_relay.h"
#include "support/page_services.h"
#include "support/sshd_fixture.h"
#include "ui/sftp/dual_pane_widget.h"
#include "ui/sftp/panes/file_browser.h"
#include "ui/sftp/panes/local_browser.h"
#include "ui/sftp/panes/local_file_model.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/sftp/panes/sftp_table.h"
#include "ui/sftp/sftp_page.h"
#include "ui/sftp/transfers/transfer_list_model.h"
#include "ui/sftp/transfers/transfer_queue.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

using namespace marivelt;

namespace {

// The longest gap between ticks of a 10 ms timer while it lives: how long the GUI thread stalled.
class PauseMeter {
public:
    PauseMeter() {
        _clock.start();
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.elapsed();
            _worst = std::max(_worst, now - _last);
            _last = now;
        });
        _timer.start(10);
    }
    qint64 worst_ms() const { return _worst; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _worst = 0;
};

bool all_done(const TransferQueue& queue, int count) {
    const TransferListModel& rows = queue.model();
    if (rows.rowCount() < count) return false;
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (!rows.at(row).is_finished()) return false;
    }
    return true;
}

int row_named(const RemoteFileModel* model, const QString& name) {
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->entry(row).name == name) return row;
    }
    return -1;
}

struct Run {
    double seconds = 0;
    qint64 worst_pause_ms = 0;
};

// F5 from the remote pane with `select` choosing the rows; ends when `files` queue rows have ended
// and the local pane lists `expected` entries.
Run copy_down(SFTPPage& page, const QString& tab, const QString& local_folder, int files, int expected,
              const std::function<void(FileBrowser&)>& select) {
    DualPaneWidget* pane = page.pane(tab);
    pane->local_pane()->navigate(local_folder);
    page.transfer_queue()->clear_finished();
    select(*pane->remote_pane());
    PauseMeter meter;
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(pane->remote_pane()->table(), Qt::Key_F5);
    // An event loop of its own: qWaitFor sleeps between looks, which would be timed too.
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (all_done(*page.transfer_queue(), files) && pane->local_pane()->model()->rowCount() >= expected) loop.quit();
    });
    look.start(20);
    loop.exec();
    return {timer.elapsed() / 1000.0, meter.worst_ms()};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QString(argv[1]).toInt()) : 10000;
    const int delay_ms = argc > 2 ? std::max(0, QString(argv[2]).toInt()) : 0;
    test::SshdFixture sshd;
    if (!bench::start_sshd(sshd)) return 1;
    if (sshd.password().isEmpty()) {
        std::fprintf(stderr, "needs root: the page logs in with the fixture's password\n");
        return 1;
    }
    // The server's files, written straight into its scratch folder.
    const QString remote = sshd.scratch_dir() + "/many";
    QDir().mkpath(remote);
    const QByteArray block(4096, 'm');
    for (int i = 0; i < count; ++i) {
        QFile file(remote + QStringLiteral("/file-%1.bin").arg(i, 5, 10, QChar('0')));
        file.open(QIODevice::WriteOnly);
        file.write(block);
    }

    test::PageServices services;
    std::int64_t host = services.add_sshd_host(sshd).host;
    std::unique_ptr<test::DelayingRelay> relay;
    int port = sshd.port();
    if (delay_ms > 0) {
        relay = std::make_unique<test::DelayingRelay>(sshd.port(), std::chrono::milliseconds(delay_ms));
        port = relay->port();
        const std::int64_t identity = services.add_sshd_host(sshd).identity;
        host = services.add_host(QStringLiteral("relayed"), QStringLiteral("ssh"), port, identity);
        services.known_hosts->add_host_key(sshd.host(), port, QStringLiteral("ssh-ed25519"),
                                           sshd.host_key_fingerprints().value(0));
    }
    SFTPPage page(*services.hosts, *services.store, *services.identities, *services.keychain, services.pool,
                  *services.known_hosts, services.workers);
    page.resize(1200, 800);
    page.show();
    page.open_sftp_session(host);
    if (!QTest::qWaitFor([&] { return page.tab_count() == 1; }, 30000)) return 1;
    const QString tab = page.tab_ids().front();
    DualPaneWidget* pane = page.pane(tab);
    bench::run(pane->remote_pane()->navigate(sshd.scratch_dir()));

    QTemporaryDir local;
    const QString files_target = local.path() + "/files";
    const QString folder_target = local.path() + "/folder";
    const QString theirs_target = local.path() + "/theirs";
    for (const QString& folder : {files_target, folder_target, theirs_target}) QDir().mkpath(folder);

    const Run folder = copy_down(page, tab, folder_target, count, 1, [](FileBrowser& browser) {
        browser.table()->selectRow(row_named(browser.model(), "many"));
    });
    bench::run(pane->remote_pane()->navigate(remote));
    const Run files =
        copy_down(page, tab, files_target, count, count, [](FileBrowser& browser) { browser.table()->selectAll(); });

    QElapsedTimer timer;
    timer.start();
    bench::run_openssh_sftp(sshd, port, QStringLiteral("get -r %1 %2").arg(remote, theirs_target), 3600000);
    const double theirs = timer.elapsed() / 1000.0;

    std::printf("%d x 4 KiB, selected files: %.1f s, longest GUI pause %lld ms\n", count, files.seconds,
                static_cast<long long>(files.worst_pause_ms));
    std::printf("%d x 4 KiB, one folder:     %.1f s, longest GUI pause %lld ms\n", count, folder.seconds,
                static_cast<long long>(folder.worst_pause_ms));
    std::printf("%d x 4 KiB, OpenSSH get -r: %.1f s\n", count, theirs);
    page.close_tab(tab);
    return 0;
}
