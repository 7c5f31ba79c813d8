#include "ui/sftp/dual_pane_widget.h"

#include "protocols/ssh/sftp_session.h"
#include "protocols/ssh/ssh_test_support.h"
#include "support/sshd_suite.h"
#include "ui/sftp/file_browser.h"
#include "ui/sftp/local_browser.h"
#include "ui/sftp/local_file_model.h"
#include "ui/sftp/remote_file_model.h"
#include "ui/sftp/sftp_table.h"
#include "ui/widgets/toast.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace marivelt {
namespace {

using test::run_task;

class DualPaneTest : public test::SshdSuite {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        if (IsSkipped()) return;
        connection = std::make_unique<SSHConnection>(test::key_parameters(*sshd, false), workers);
        ASSERT_EQ(test::connect_and_wait(*connection), QString());
        session = std::make_shared<SFTPSession>(connection->transport(), workers);
        ASSERT_EQ(run_task(session->open()), QString());
        base = sshd->scratch_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(run_task(session->mkdir(base)), QString());
        ASSERT_EQ(run_value_cd(base), base);
    }
    void TearDown() override {
        pane.reset();
        session.reset();
        if (connection) connection->close();
    }
    QString run_value_cd(const QString& path) { return test::run_value(session->cd(path)); }

    WorkerPool workers;
    std::unique_ptr<SSHConnection> connection;
    std::shared_ptr<SFTPSession> session;
    std::unique_ptr<DualPaneWidget> pane;
    QString base;
    QTemporaryDir local;
};

TEST_F(DualPaneTest, F5UploadsOneRequestPerRegularFileWithFoldersMadeFirst) {
    const QString tree = local.path() + "/src tree";
    QDir().mkpath(tree + "/empty");
    QDir().mkpath(tree + "/zażółć");
    QFile(tree + "/.dot").open(QIODevice::WriteOnly);
    QFile(tree + "/zażółć/inner file").open(QIODevice::WriteOnly);
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + "/fifo").constData(), 0600), 0);
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(tree + "/link to etc").constData()), 0);

    pane = std::make_unique<DualPaneWidget>(session, "box", local.path());
    QStringList requests;
    QStringList missing_parents;
    QObject::connect(pane.get(), &DualPaneWidget::transfer_requested,
                     [&](const QString& direction, const QString& local_path, const QString& remote_path) {
                         requests << direction + " " + local_path.mid(local.path().size()) + " -> " +
                                         remote_path.mid(base.size());
                         const QString parent = remote_path.left(remote_path.lastIndexOf('/'));
                         if (!test::run_value(session->stat(parent)).has_value()) missing_parents << parent;
                     });
    LocalBrowser* browser = pane->local_pane();
    const QStringList names = [&] {
        QStringList all;
        for (int row = 0; row < browser->model()->rowCount(); ++row) all << browser->model()->entry(row).name;
        return all;
    }();
    browser->table()->selectRow(static_cast<int>(names.indexOf("src tree")));
    QTest::keyClick(browser->table(), Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == 3; }, 20000));
    QTest::qWait(200);
    EXPECT_EQ(requests, (QStringList{"upload /src tree/zażółć/inner file -> /src tree/zażółć/inner file",
                                     "upload /src tree/.dot -> /src tree/.dot",
                                     "upload /src tree/link to etc -> /src tree/link to etc"}));
    EXPECT_TRUE(missing_parents.isEmpty()) << missing_parents.join(", ").toStdString();
    EXPECT_TRUE(test::run_value(session->stat(base + "/src tree/empty")).has_value());
}

TEST_F(DualPaneTest, UnreadableRemoteFolderKeepsListingAndPathLine) {
    ASSERT_EQ(run_task(session->write_file(base + "/kept", "k")), QString());
    ASSERT_EQ(run_task(session->mkdir(base + "/closed")), QString());
    ASSERT_EQ(run_task(session->chmod(base + "/closed", 0)), QString());
    pane = std::make_unique<DualPaneWidget>(session, "box", local.path());
    ASSERT_EQ(run_task(pane->navigate_remote()), QString());
    FileBrowser* remote = pane->remote_pane();
    ASSERT_EQ(remote->model()->rowCount(), 2);
    QWidget window;
    ToastManager::instance().set_parent(&window);
    ASSERT_EQ(run_task(remote->navigate(QStringLiteral("closed"))), QString());
    const QList<ToastNotification*> toasts = window.findChildren<ToastNotification*>();
    ToastManager::instance().set_parent(nullptr);
    ASSERT_FALSE(toasts.isEmpty());
    EXPECT_EQ(toasts.last()->message(), "Permission denied: cannot access this directory");
    EXPECT_EQ(remote->path_line_text(), base);
    EXPECT_EQ(session->cwd(), base);
    EXPECT_EQ(remote->model()->rowCount(), 2);
    run_task(session->chmod(base + "/closed", 0755));
}

}  // namespace
}  // namespace marivelt
