/*
 * Drives a whole SFTP page against the test sshd and checks what happens to tabs, logins, history
 * rows and questions as sessions open and close. The fixture builds the services, a host entry for
 * the sshd and the page, and records each session count the page signals. Tests open tabs through
 * open(), which waits for the new tab and finds its id, and then close them by direct calls or by
 * the tab bar's signal. The outcome is read from the page, the history, the saved settings and the
 * toasts. The page works on the fixture's services throughout, so it has to go before they do.
 */
#include "ui/sftp/sftp_page.h"

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/connection.h"
#include "support/page_services.h"
#include "support/sshd_suite.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/dialogs/dialog_test_support.h"
#include "ui/sftp/dual_pane_widget.h"
#include "ui/sftp/panes/file_browser.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/widgets/toast.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

class SFTPPageTest : public test::SshdSuiteOver<> {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        services = std::make_unique<test::PageServices>();
        const test::PageServices::SshdHost added = services->add_sshd_host(*sshd);
        identity = added.identity;
        host_id = added.host;
        page = std::make_unique<SFTPPage>(*services->hosts, *services->store, *services->identities,
                                          *services->keychain, services->pool, *services->known_hosts,
                                          services->workers, services->config.get(), services->history.get());
        // Connected before any tab is opened, so the list holds every change from the first one
        // on.
        QObject::connect(page.get(), &SFTPPage::session_count_changed, [this](int count) { counts << count; });
    }
    // The page holds references to the services and signals into `counts`, so it is destroyed
    // while both still exist.
    void TearDown() override { page.reset(); }

    // Opens a tab and returns its id, or an empty string when no tab appears in 20 seconds. The
    // new id is the one not yet in `known`, so a test should open its tabs through here: a tab
    // opened another way would be unknown too and could be returned in place of the new one.
    QString open(std::int64_t host) {
        const int before = page->tab_count();
        page->open_sftp_session(host);
        if (!QTest::qWaitFor([&] { return page->tab_count() > before; }, 20000)) return {};
        const QStringList ids = page->tab_ids();
        for (const QString& id : ids) {
            if (!known.contains(id)) {
                known << id;
                return id;
            }
        }
        return {};
    }

    std::unique_ptr<test::PageServices> services;
    std::unique_ptr<SFTPPage> page;
    std::int64_t identity = 0;
    std::int64_t host_id = 0;
    QList<int> counts;
    QStringList known;
};

TEST_F(SFTPPageTest, TabsToOneAccountShareOneLoginWhichClosesWithTheLastTab) {
    const QString first = open(host_id);
    ASSERT_FALSE(first.isEmpty());
    const QString second = open(host_id);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(page->connection(first), page->connection(second));
    // The listing of the login folder is shown.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->pane(second)->remote_pane()->path_line_text() == sshd->user_home(); }, 10000));

    // The same user on the same server, but reached through another host entry and another
    // identity: this tab must get a login of its own.
    const std::int64_t other_identity = services->identities->create_identity(
        QStringLiteral("other"), sshd->user(), QStringLiteral("password"), sshd->password());
    const QString third =
        open(services->add_host(QStringLiteral("same box"), QStringLiteral("ssh"), sshd->port(), other_identity));
    ASSERT_FALSE(third.isEmpty());
    EXPECT_NE(page->connection(third), page->connection(first));

    // Holds the connection itself, so that its state can still be asked after the page has closed
    // both tabs that used it.
    std::shared_ptr<SSHConnection> shared = page->connection(first);
    page->close_tab(first);
    EXPECT_TRUE(shared->is_connected());
    page->close_tab(second);
    EXPECT_FALSE(shared->is_connected());
    page->close_tab(third);
    // One signal for each change: three opens give 1, 2, 3 and three closes give 2, 1, 0. Tabs are
    // counted, not logins, since the first two share one.
    EXPECT_EQ(counts, (QList<int>{1, 2, 3, 2, 1, 0}));
    EXPECT_EQ(page->tab_count(), 0);
}

TEST_F(SFTPPageTest, DroppedServerIsNotReused) {
    const QString first = open(host_id);
    ASSERT_FALSE(first.isEmpty());
    // Ends the login behind the page's back while its tab stays open, as a dropped server would.
    // The next open must notice this and log in again instead of sharing the dead connection.
    page->connection(first)->close();
    const QString second = open(host_id);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(page->connection(first), page->connection(second));
}

TEST_F(SFTPPageTest, UntrustedKeyGivesNoTab) {
    const std::int64_t elsewhere =
        services->add_host(QStringLiteral("untrusted"), QStringLiteral("ssh"), sshd->port(), identity);
    // Only the address is changed, so the entry still leads to the same running sshd, and the
    // missing key is what stops the login.
    Host host = *services->hosts->get_host(elsewhere);
    host.address = QStringLiteral("localhost");  // no key recorded for this name
    services->hosts->update_host(host);
    QWidget window;
    ToastManager::instance().set_parent(&window);
    page->open_sftp_session(elsewhere);
    ToastNotification* toast = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Only a toast with this start ends the wait. It is kept in `toast`, so the full text,
            // with the port filled in, is compared afterwards and a wrong wording shows as a
            // difference and not as a timeout.
            for (ToastNotification* shown : window.findChildren<ToastNotification*>()) {
                if (shown->message().startsWith(QStringLiteral("SFTP connection failed"))) toast = shown;
            }
            return toast != nullptr;
        },
        20000));
    EXPECT_EQ(
        toast->message(),
        QStringLiteral("SFTP connection failed: The host key of localhost:%1 is not trusted yet: open a terminal to "
                       "this host once to check and accept its key.")
            .arg(sshd->port()));
    // The window lives on this function's stack, so the toast manager must drop it before the
    // function returns.
    ToastManager::instance().set_parent(nullptr);
    EXPECT_EQ(page->tab_count(), 0);
    // The failed login must not signal a count at all, not even 0.
    EXPECT_TRUE(counts.isEmpty());
}

// Returns the first record with this label, or nullopt when there is none. Each call lists the
// history again and returns a copy, so a record taken earlier does not change when its row is
// ended; call again to see the new state.
std::optional<ConnectionRecord> record_of(HistoryManager& history, const QString& label) {
    for (const ConnectionRecord& record : history.list_connections()) {
        if (record.host_label == label) return record;
    }
    return std::nullopt;
}

TEST_F(SFTPPageTest, HistoryRowOpensWithTheListedTabAndEndsWhenItCloses) {
    const QString tab = open(host_id);
    ASSERT_FALSE(tab.isEmpty());
    // The row may be written a little after the tab appears, so it is waited for before it is
    // read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return record_of(*services->history, "box").has_value(); }, 10000));
    const ConnectionRecord opened = *record_of(*services->history, "box");
    EXPECT_EQ(opened.protocol, "sftp");
    EXPECT_EQ(opened.host_id, host_id);
    EXPECT_EQ(opened.address, "127.0.0.1");
    EXPECT_FALSE(opened.disconnected_at.has_value());
    page->close_tab(tab);
    // Read without a wait: the row must be ended by the time close_tab returns.
    EXPECT_TRUE(record_of(*services->history, "box")->disconnected_at.has_value());

    // Quitting closes the sessions but leaves the rows as they are.
    const QString other =
        open(services->add_host(QStringLiteral("kept open"), QStringLiteral("ssh"), sshd->port(), identity));
    ASSERT_FALSE(other.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return record_of(*services->history, "kept open").has_value(); }, 10000));
    // Taken before close_all, so the connection can still be asked for its state afterwards.
    std::shared_ptr<SSHConnection> connection = page->connection(other);
    page->close_all();
    EXPECT_FALSE(connection->is_connected());
    EXPECT_FALSE(record_of(*services->history, "kept open")->disconnected_at.has_value());
}

TEST_F(SFTPPageTest, CloseQuestionKeepsTheTabUnlessAnsweredYesAndCanStopAsking) {
    const QString first = open(host_id);
    const QString second = open(host_id);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    struct Asked {
        QString title, text;
        bool no_is_default = false;
    };
    // Prepares the answer to the next question and must be called before the signal that raises
    // it: the box is modal, so the emit returns only after the box has been answered. The texts
    // are copied into `asked` while the box exists, for checks made afterwards. Each call serves
    // one question.
    const auto answer_next = [](bool tick, QMessageBox::StandardButton button, Asked* asked) {
        marivelt::testing::on_next_modal([=](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            asked->title = box->windowTitle();
            asked->text = box->text();
            asked->no_is_default = box->defaultButton() == box->button(QMessageBox::No);
            ASSERT_NE(box->checkBox(), nullptr);
            EXPECT_EQ(box->checkBox()->text(), "Don't ask again");
            box->checkBox()->setChecked(tick);
            box->button(button)->click();
        });
    };
    // Reads the setting through a new ConfigManager over the data folder, so it shows what was
    // saved and not just what the page's own manager holds. A key that was never written reads as
    // true.
    const auto setting = [this] {
        return ConfigManager(services->dir.filePath("data")).get_bool("general.confirm_close_tab", true);
    };

    Asked asked;
    // "No" with the box unticked changes nothing: both tabs stay and the question stays on.
    answer_next(false, QMessageBox::No, &asked);
    emit page->tab_bar()->tab_close_requested(first);
    EXPECT_EQ(asked.title, "Close SFTP Session");
    EXPECT_EQ(asked.text, "Close SFTP session to box?");
    EXPECT_TRUE(asked.no_is_default);
    EXPECT_EQ(page->tab_count(), 2);
    EXPECT_TRUE(setting());

    answer_next(false, QMessageBox::Yes, &asked);
    emit page->tab_bar()->tab_close_requested(first);
    EXPECT_EQ(page->tab_count(), 1);

    // The tick counts even with "No": the tab stays open, yet the question is switched off for the
    // next close.
    answer_next(true, QMessageBox::No, &asked);
    emit page->tab_bar()->tab_close_requested(second);
    EXPECT_EQ(page->tab_count(), 1);
    EXPECT_FALSE(setting());

    // No question any more: the last tab closes at once and the empty state shows.
    emit page->tab_bar()->tab_close_requested(second);
    EXPECT_EQ(page->tab_count(), 0);
    EXPECT_EQ(counts.last(), 0);
    // Index 0 of the stack is the empty state.
    EXPECT_EQ(page->findChild<QStackedWidget*>()->currentIndex(), 0);
}

}  // namespace
}  // namespace marivelt
