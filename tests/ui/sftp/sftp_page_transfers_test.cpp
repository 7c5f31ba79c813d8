/*
 * Runs the page's panes and its transfer queue together over the test sshd, from a key press or a
 * pane's request to the files that arrive. The fixture opens one tab and moves its session and
 * remote pane into a folder made for the test. Requests from the pane become rows of the queue,
 * and the tests wait on the status of those rows before they check files, panes, sessions and
 * toasts. The last two tests close the tab or the whole page while transfers are under way and
 * check that they are cancelled without a toast.
 */
#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/connection.h"
#include "protocols/ssh/ssh_test_support.h"
#include "support/page_services.h"
#include "support/sshd_suite.h"
#include "ui/sftp/dual_pane_widget.h"
#include "ui/sftp/panes/file_browser.h"
#include "ui/sftp/panes/local_browser.h"
#include "ui/sftp/panes/local_file_model.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/sftp/panes/sftp_table.h"
#include "ui/sftp/sftp_page.h"
#include "ui/sftp/transfers/transfer_list_model.h"
#include "ui/sftp/transfers/transfer_queue.h"
#include "ui/widgets/toast.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using test::write_local;

// The page's panes and its one transfer queue together, over the test sshd.
class SFTPPageTransfersTest : public test::SshdSuite {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        services = std::make_unique<test::PageServices>();
        const std::int64_t host = services->add_sshd_host(*sshd).host;
        // Built without the optional config and history, which these tests do not need.
        page =
            std::make_unique<SFTPPage>(*services->hosts, *services->store, *services->identities, *services->keychain,
                                       services->pool, *services->known_hosts, services->workers);
        // Set before the session opens, so the toasts of the whole test land in this window and a
        // test can check that there were none.
        ToastManager::instance().set_parent(&window);
        page->open_sftp_session(host);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->tab_count() == 1; }, 20000));
        tab = page->tab_ids().front();
        session = page->session(tab);
        // A folder per test keeps the files of one test out of the listings and name checks of
        // another.
        base = sshd->scratch_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(test::run_task(session->mkdir(base)), QString());
        // navigate_remote takes no path and shows the session's current folder, so the cd has to
        // come first.
        ASSERT_EQ(test::run_value(session->cd(base)), base);
        ASSERT_EQ(test::run_task(page->pane(tab)->navigate_remote()), QString());
    }
    void TearDown() override {
        // The page goes first, while the services it refers to and the toast window still exist.
        page.reset();
        ToastManager::instance().set_parent(nullptr);
    }

    const TransferListModel& rows() const { return page->transfer_queue()->model(); }
    // True only when there are exactly `count` rows and each has this status. The count matters
    // while a folder is still being queued: with one of two files listed and done, this is still
    // false, so a wait cannot end early.
    bool all_rows_read(const QString& status, int count) const {
        if (rows().rowCount() != count) return false;
        for (int row = 0; row < count; ++row) {
            if (rows().at(row).status != status) return false;
        }
        return true;
    }
    // Serves the local and the remote model alike and gives the first row of that name. It returns
    // -1 when the name is not listed, which waits use to tell that a listing is not there yet.
    template <typename Model>
    static int row_named(const Model* model, const QString& name) {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->entry(row).name == name) return row;
        }
        return -1;
    }

    QWidget window;
    std::unique_ptr<test::PageServices> services;
    std::unique_ptr<SFTPPage> page;
    QString tab;
    std::shared_ptr<SFTPSession> session;
    QString base;
    QTemporaryDir local;
};

// The folder holds two files, index.html and css/main.css, and only files become rows: 2 after the
// upload. Finished rows stay, so the copy back brings the total to 4, which the title shows too.
TEST_F(SFTPPageTransfersTest, F5CopiesAFolderBothWaysThroughTheQueue) {
    const QString tree = local.path() + "/site";
    ASSERT_TRUE(QDir().mkpath(tree + "/css"));
    ASSERT_TRUE(write_local(tree + "/index.html", QByteArray(300000, 'i')));
    ASSERT_TRUE(write_local(tree + "/css/main.css", "body {}"));
    DualPaneWidget* pane = page->pane(tab);
    LocalBrowser* local_pane = pane->local_pane();
    local_pane->navigate(local.path());
    local_pane->table()->selectRow(row_named(local_pane->model(), "site"));
    // F5 copies from the pane that has the focus of the key: here it uploads, and further down,
    // pressed in the remote table, it downloads.
    QTest::keyClick(local_pane->table(), Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return all_rows_read("Done", 2); }, 20000));
    EXPECT_EQ(test::run_value(session->read_file(base + "/site/css/main.css")), QByteArray("body {}"));
    // The last upload refreshed the remote pane.
    FileBrowser* remote_pane = pane->remote_pane();
    // The folder has to be listed before it can be selected for the copy back; until then its row
    // is -1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row_named(remote_pane->model(), "site") >= 0; }, 10000));

    // An empty target folder: the local folder used so far already holds "site", and copying onto
    // it would raise the question about existing names.
    const QString back = local.path() + "/back";
    ASSERT_TRUE(QDir().mkpath(back));
    local_pane->navigate(back);
    remote_pane->table()->selectRow(row_named(remote_pane->model(), "site"));
    QTest::keyClick(remote_pane->table(), Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return all_rows_read("Done", 4); }, 20000));
    QFile copied(back + "/site/index.html");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray(300000, 'i'));
    EXPECT_GE(row_named(local_pane->model(), "site"), 0);  // downloads refreshed the local pane
    EXPECT_EQ(page->transfer_queue()->title_text(), "Transfers (4)");
    EXPECT_TRUE(window.findChildren<ToastNotification*>().isEmpty());
}

// Each finished download asks for the local pane to be listed again; the asks are paced, the
// last file still shows, and the user's selection stays where it was.
TEST_F(SFTPPageTransfersTest, DownloadsIntoTheShownFolderAllShowAndKeepTheLocalSelection) {
    // Enough downloads that many of them finish close together, which is when the refreshes of the
    // pane are paced.
    constexpr int files = 40;
    for (int i = 0; i < files; ++i) {
        ASSERT_EQ(test::run_task(session->write_file(base + QStringLiteral("/d-%1").arg(i), "data")), QString());
    }
    ASSERT_TRUE(write_local(local.path() + "/mine.txt", "mine"));
    DualPaneWidget* pane = page->pane(tab);
    LocalBrowser* local_pane = pane->local_pane();
    local_pane->navigate(local.path());
    local_pane->table()->selectRow(row_named(local_pane->model(), "mine.txt"));
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("/d-%1").arg(i);
        // Emits the pane's own signal, one request per file, so the test needs no selection in the
        // remote pane and leaves the local one alone.
        emit pane->transfer_requested(QStringLiteral("download"), local.path() + name, base + name);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return all_rows_read("Done", files); }, 30000));
    // The 40 downloads and mine.txt make 41 rows. This is a wait of its own because the last
    // refresh may come after the last row reads "Done".
    ASSERT_TRUE(QTest::qWaitFor([&] { return local_pane->model()->rowCount() == files + 1; }, 10000));
    // The new files may move mine.txt to another row, so the selection is checked by name: it has
    // to follow the entry, not the row number.
    const QList<LocalFileEntry> selected = local_pane->selected_entries();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().name, "mine.txt");
}

TEST_F(SFTPPageTransfersTest, ClosingTheTabCancelsItsQueuedFilesQuietly) {
    const QString source = local.path() + "/part.bin";
    ASSERT_TRUE(write_local(source, QByteArray(8 * 1024 * 1024, 'p')));
    DualPaneWidget* pane = page->pane(tab);
    // 50 uploads of 8 MiB, 400 MiB in all, so that there is still work waiting when the tab is
    // closed.
    for (int i = 0; i < 50; ++i) {
        emit pane->transfer_requested(QStringLiteral("upload"), source, base + QStringLiteral("/copy-%1").arg(i));
    }
    // Checked without a wait: a request adds its row before the emit returns.
    ASSERT_EQ(rows().rowCount(), 50);
    // The late request has to follow directly, with no wait in between: a wait runs the event
    // loop, which would delete the closed tab's pane and leave `pane` dangling.
    page->close_tab(tab);
    // A request still coming from the closed tab (its pane is deleted later) is dropped.
    emit pane->transfer_requested(QStringLiteral("upload"), source, base + "/late");
    EXPECT_EQ(rows().rowCount(), 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return all_rows_read("Cancelled", 50); }, 20000));
    // The fixture's own pointer keeps the session object alive, so it can be asked after the tab
    // is gone. It closes some time after close_tab has returned, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->is_open(); }, 10000));
    EXPECT_TRUE(window.findChildren<ToastNotification*>().isEmpty());
}

TEST_F(SFTPPageTransfersTest, TheQuitCancelsEveryTransferBeforeItClosesTheSessions) {
    const QString source = local.path() + "/big.bin";
    ASSERT_TRUE(write_local(source, QByteArray(64 * 1024 * 1024, 'b')));
    DualPaneWidget* pane = page->pane(tab);
    for (int i = 0; i < 3; ++i) {
        emit pane->transfer_requested(QStringLiteral("upload"), source, base + QStringLiteral("/big-%1").arg(i));
    }
    // Waits until the first upload has left the queue, so the quit meets a transfer under way and
    // not only waiting ones. At 64 MiB each, the files are large enough to be still running then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().at(0).status != QStringLiteral("Queued"); }, 10000));
    const std::shared_ptr<SSHConnection> connection = page->connection(tab);
    // A loaded machine may take a while to stop a chunk in flight; the bound is only a safety net.
    EXPECT_EQ(test::run_task(page->close_all_async(std::chrono::seconds(30)), 60000), QString());
    // Nothing is left holding a worker or the server when the quit goes on to the final steps.
    EXPECT_TRUE(all_rows_read("Cancelled", 3));
    // Read without a wait: when close_all_async has completed, the session and its connection must
    // already be closed.
    EXPECT_FALSE(session->is_open());
    EXPECT_FALSE(connection->is_connected());
    // A job's result reaches its coroutine a moment before its pool thread counts as idle,
    // so wait for the pool rather than read its count: a job still stuck fails the wait.
    EXPECT_TRUE(services->workers.wait_for_done(10000));
    EXPECT_TRUE(window.findChildren<ToastNotification*>().isEmpty());
}

}  // namespace
}  // namespace marivelt
