/*
 * Logs in through a ConnectionsPage to an SSH server started by a fixture and checks where the
 * server's banner ends up in the terminal. A stored identity and host open a session, and its host
 * key dialog is accepted on the way to the login. A command is then typed and the screen text
 * searched for both banner and command. The waits run the event loop for up to 20 seconds, as the
 * connection advances in the background.
 */
#include "ui/connections/connections_page.h"

#include "core/secrets/credential_store.h"
#include "support/page_services.h"
#include "support/sshd_fixture.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/dialogs/host_key_dialog.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// The notice a server shows before the login is on the terminal's screen above the shell, as ssh
// prints it before the prompt.
TEST(ConnectionsPageLoginBanner, TheNoticeIsOnTheScreenAboveTheShell) {
    test::SshdFixture::Options options;
    options.banner = "Authorised use only: activity is logged.\n";
    test::SshdFixture sshd(options);
    if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
    if (sshd.password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
    // Declared before the page so that it is destroyed after it; the page receives raw pointers
    // from history and config.
    test::PageServices services;
    ConnectionsPage page{*services.hosts,        *services.store,      *services.identities,  *services.user_passwords,
                         *services.keychain,     services.pool,        *services.known_hosts, services.workers,
                         services.history.get(), services.config.get()};
    const std::int64_t identity = services.identities->create_identity(QStringLiteral("test"), sshd.user(),
                                                                       QStringLiteral("password"), sshd.password());
    page.open_connection(services.add_host(QStringLiteral("box"), QStringLiteral("ssh"), sshd.port(), identity));
    const QString tab = page.session_ids().value(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.host_key_dialogs().isEmpty(); }, 20000));
    page.host_key_dialogs().first()->accept_button()->click();
    auto* terminal = qobject_cast<TerminalWidget*>(page.session_widget(tab));
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.connection(tab) && page.connection(tab)->is_connected(); }, 20000));
    terminal->setFocus();
    // The shell turns $((6*7)) into 42, so marker-42 can come only from the command's output, not
    // from the echo of the typed keys.
    QTest::keyClicks(terminal, QStringLiteral("echo marker-$((6*7))"));
    QTest::keyClick(terminal, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::screen_text(*terminal).contains("marker-42"); }, 20000))
        << qPrintable(test::screen_text(*terminal));
    const QString screen = test::screen_text(*terminal);
    const qsizetype notice = screen.indexOf(QStringLiteral("Authorised use only: activity is logged."));
    // indexOf gives -1 for a missing banner, which would pass the order check below, so presence
    // is checked as well.
    EXPECT_GE(notice, 0) << qPrintable(screen);
    EXPECT_LT(notice, screen.indexOf(QStringLiteral("echo marker"))) << qPrintable(screen);
}

}  // namespace
