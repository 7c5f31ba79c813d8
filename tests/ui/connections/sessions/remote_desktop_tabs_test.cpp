// VNC and RDP tabs of the connections page: against a real Xvnc server and the fake
// FreeRDP client.

#include "base/config.h"
#include "base/constants.h"
#include "core/connections/connection_pool.h"
#include "core/database/database.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/records/known_hosts.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "protocols/clipboard_bridge.h"
#include "protocols/rdp/connection.h"
#include "protocols/rdp/rdp_test_support.h"
#include "protocols/vnc/connection.h"
#include "support/page_services.h"
#include "support/reconnect_key.h"
#include "support/xvnc_fixture.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/monitoring/session_status_bar.h"
#include "ui/connections/sessions/vnc_password_dialog.h"
#include "ui/connections/tabs/connection_tab_button.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/dialogs/rdp_credentials_dialog.h"
#include "ui/remote_desktop/rdp_widget.h"
#include "ui/remote_desktop/remote_control_panel.h"
#include "ui/remote_desktop/remote_desktop_container.h"
#include "ui/remote_desktop/vnc_widget.h"
#include "ui/widgets/empty_state.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <memory>
#include <thread>

using namespace marivelt;
using test::FakeFreerdp;
using test::XvncServer;

namespace {

using Services = test::PageServices;

// Handles every RDP credentials dialog that runs while it lives, from inside the
// dialog's own loop; without a handler a dialog is rejected.
class CredentialsDialogWatcher {
public:
    using Handler = std::function<void(RDPCredentialsDialog&)>;

    // Polls from a timer because the code that opens the dialog blocks in the dialog's own event
    // loop, and that loop still fires timers on this thread. The watcher must therefore exist
    // before the call that may open a dialog.
    explicit CredentialsDialogWatcher(Handler handler = {}) : _handler(std::move(handler)) {
        _timer.setInterval(5);
        // No context object is given, yet the captured this cannot dangle: the connection belongs
        // to _timer, a member that goes with the watcher.
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<RDPCredentialsDialog*>(QApplication::activeModalWidget());
            // A dialog can still be the active modal widget at the next tick, so the one already
            // handled is skipped and counts once.
            if (!dialog || dialog == _last) return;
            _last = dialog;
            ++_shown;
            // Read before the handler runs, since fill() overwrites both fields. Each dialog adds
            // two entries, so the second dialog's user name is at index 2 and its domain at index
            // 3.
            _presets << dialog->findChild<QLineEdit*>(QStringLiteral("username"))->text()
                     << dialog->findChild<QLineEdit*>(QStringLiteral("domain"))->text();
            if (_handler) {
                // The handler has to end the dialog itself. It is called once per dialog, so one
                // it leaves open would keep the caller blocked.
                _handler(*dialog);
            } else {
                dialog->reject();
            }
        });
        _timer.start();
    }

    int shown() const { return _shown; }
    // The user name and domain each dialog was preset with, in turn.
    QStringList presets() const { return _presets; }

    // Returns a handler that types the three values and presses Connect. It holds copies of them,
    // so it may outlive the arguments; an empty domain clears whatever the dialog was preset with.
    static Handler fill(const QString& user, const QString& password, const QString& domain) {
        return [=](RDPCredentialsDialog& dialog) {
            dialog.findChild<QLineEdit*>(QStringLiteral("username"))->setText(user);
            dialog.findChild<QLineEdit*>(QStringLiteral("password"))->setText(password);
            dialog.findChild<QLineEdit*>(QStringLiteral("domain"))->setText(domain);
            // Clicking the real button sends the typed text through the dialog's own acceptance
            // code instead of around it.
            dialog.findChild<QPushButton*>(QStringLiteral("connectBtn"))->click();
        };
    }

private:
    Handler _handler;
    QTimer _timer;
    // Becomes null when the dialog is destroyed, so a later dialog allocated at the same address
    // is still seen as a new one.
    QPointer<RDPCredentialsDialog> _last;
    int _shown = 0;
    QStringList _presets;
};

// Answers every VNC password dialog that runs while it lives, from inside the dialog's own loop:
// with the given password (ticking "save" when asked), or, without one, by cancelling.
class VncPasswordWatcher {
public:
    // No password means cancel, while an empty string would still be typed and submitted. Both
    // arguments are captured by value because the timer fires long after the constructor has
    // returned. A caller passes save as true only where the dialog offers the check box.
    explicit VncPasswordWatcher(std::optional<QString> password = std::nullopt, bool save = false) {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this, password, save] {
            auto* dialog = qobject_cast<VncPasswordDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == _last) return;
            _last = dialog;
            ++_shown;
            _titles << dialog->findChild<QLabel*>(QStringLiteral("title"))->text();
            // Records whether the check box exists at all, not whether it is ticked: the dialog
            // has one only when there is an identity to save into.
            _could_save << (dialog->findChild<QCheckBox*>(QStringLiteral("save")) != nullptr);
            const auto* note = dialog->findChild<QLabel*>(QStringLiteral("saveNote"));
            // A dialog without a note still adds an empty entry, so titles(), could_save() and
            // save_notes() stay aligned index by index.
            _save_notes << (note ? note->text() : QString());
            if (!password) {
                dialog->reject();
                return;
            }
            dialog->findChild<QLineEdit*>(QStringLiteral("password"))->setText(*password);
            if (save) dialog->findChild<QCheckBox*>(QStringLiteral("save"))->setChecked(true);
            dialog->findChild<QPushButton*>(QStringLiteral("connectBtn"))->click();
        });
        _timer.start();
    }

    int shown() const { return _shown; }
    QStringList titles() const { return _titles; }
    QList<bool> could_save() const { return _could_save; }
    QStringList save_notes() const { return _save_notes; }

private:
    QTimer _timer;
    QPointer<VncPasswordDialog> _last;
    int _shown = 0;
    QStringList _titles;
    QList<bool> _could_save;
    QStringList _save_notes;
};

// Common ground of the VNC and RDP fixtures: one page over a fresh set of services, and helpers
// that look things up by tab id. A tab id stays the same over a reconnect while the connection
// behind it is replaced, so tests keep the id and ask for the connection again.
class RemoteTabsTest : public ::testing::Test {
protected:
    // Must stay above page, which is built from references and pointers into it. Members are
    // destroyed in reverse order, so the page goes before the services it uses.
    Services services;
    ConnectionsPage page{*services.hosts,        *services.store,      *services.identities,  *services.user_passwords,
                         *services.keychain,     services.pool,        *services.known_hosts, services.workers,
                         services.history.get(), services.config.get()};

    void SetUp() override {
        // Answers the close question without a dialog. A modal question here would block
        // close_current_tab() with nobody to answer it.
        page.set_close_question([](QWidget*, const QString&) { return ConnectionsPage::CloseAnswer{true, false}; });
    }

    // Gives null when the tab's widget is not a remote desktop container, so tests assert on it or
    // rely on having just opened such a tab.
    RemoteDesktopContainer* container_of(const QString& tab) {
        return qobject_cast<RemoteDesktopContainer*>(page.session_widget(tab));
    }

    // Reads the message laid over the picture for either kind of display. A missing overlay and an
    // empty one both come back as an empty string, which is why the tests check for a cleared
    // overlay with isEmpty().
    static QString overlay_of(RemoteDesktopContainer* container) {
        if (auto* vnc = qobject_cast<VNCWidget*>(container->display())) return vnc->overlay_text().value_or(QString());
        if (auto* rdp = qobject_cast<RDPWidget*>(container->display())) return rdp->overlay_text().value_or(QString());
        return {};
    }

    // Whatever is not a VNC display is taken to be an RDP one. Polls that start before a failure
    // has shown check the result for null before asking whether the button is hidden.
    static QPushButton* reconnect_of(RemoteDesktopContainer* container) {
        if (auto* vnc = qobject_cast<VNCWidget*>(container->display())) return vnc->reconnect_button();
        return qobject_cast<RDPWidget*>(container->display())->reconnect_button();
    }

    // Waits until the connection is up and its session is recorded. The second half matters for
    // RDP, where is_connected() is already true while the client process merely runs; the history
    // record comes only once the desktop is shown.
    bool wait_connected(const QString& tab) {
        return QTest::qWaitFor(
            [&] {
                // Fetched anew at each poll, because a reconnect puts another object behind the
                // same tab id and a kept pointer would watch the old one.
                AbstractConnection* connection = page.connection(tab);
                return connection && connection->is_connected() && page.history_record(tab).has_value();
            },
            20000);
    }

    // The user name matters for RDP, where it stands in for a host that has none. VNC tests pass
    // any text, as only the password is used there.
    std::int64_t identity_with_password(const QString& user, const QString& password) {
        return services.identities->create_identity(QStringLiteral("ident"), user, QStringLiteral("password"),
                                                    password);
    }
};

// ---- VNC

class VncTabTest : public RemoteTabsTest {
protected:
    // The base set-up runs first so the page is ready in either case. GTEST_SKIP() returns from
    // this function and keeps the test body from running.
    void SetUp() override {
        RemoteTabsTest::SetUp();
        if (!XvncServer::available()) GTEST_SKIP() << "Xvnc not installed";
    }

    // Without an identity the host has no stored password and no place to save one. With clipboard
    // false the tab is built without a clipboard bridge.
    std::int64_t add_vnc_host(int port, std::optional<std::int64_t> identity = std::nullopt, bool clipboard = true) {
        Host host;
        host.label = QStringLiteral("desk");
        host.address = QStringLiteral("127.0.0.1");
        host.protocol = QStringLiteral("vnc");
        host.vnc_port = port;
        host.vnc_clipboard = clipboard;
        host.ssh_identity_id = identity;
        host.color_label = QStringLiteral("#a6e3a1");
        return services.hosts->create_host(host);
    }
};

// Follows one tab through its whole life: connecting, connected, server lost, reconnected to
// another server, closed. The container and the tab id must survive it all, while the connection,
// the pool entry and the history row are new after the reconnect.
TEST_F(VncTabTest, OpensConnectsAndAfterTheServerDiesReconnectsInTheSameContainer) {
    // Held by pointer so that a second server can take its place halfway through the test.
    auto server = std::make_unique<XvncServer>();
    QString failure;
    ASSERT_TRUE(server->start(&failure)) << qPrintable(failure);
    const std::int64_t host_id = add_vnc_host(server->port());
    // Has to exist before the tab is opened, or the one signal expected below would be missed.
    QSignalSpy count(&page, &ConnectionsPage::connection_count_changed);

    page.open_connection(host_id);
    ASSERT_EQ(page.session_ids().size(), 1);
    const QString tab = page.session_ids().first();
    RemoteDesktopContainer* container = container_of(tab);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(page.tab_bar()->tab_button(tab)->badge()->text(), QStringLiteral("VNC"));
    EXPECT_EQ(page.tab_bar()->tab_info(tab)->label, QStringLiteral("desk"));
    EXPECT_EQ(page.terminal_stack()->currentWidget(), container);
    // Read before the test waits for anything, while the connect is still under way.
    EXPECT_EQ(overlay_of(container), QStringLiteral("Connecting to 127.0.0.1:%1...").arg(server->port()));
    EXPECT_EQ(services.pool.connection(tab), page.connection(tab));
    EXPECT_EQ(count.count(), 1);
    EXPECT_NE(container->clipboard_bridge(), nullptr);

    ASSERT_TRUE(wait_connected(tab));
    EXPECT_TRUE(overlay_of(container).isEmpty());
    ASSERT_EQ(services.history->list_connections().size(), 1u);
    EXPECT_EQ(services.history->list_connections().at(0).protocol, QStringLiteral("vnc"));
    EXPECT_TRUE(page.status_bar()->isHidden()) << "no server monitor for a remote desktop";
    // False means that nothing took the text: the active tab is a remote desktop, not a terminal.
    EXPECT_FALSE(page.send_to_active_terminal(QStringLiteral("ls")));
    auto* display = qobject_cast<VNCWidget*>(container->display());
    // Polled, not read once: being connected does not yet mean that a picture has arrived to be
    // laid out, and the pixel check near the end needs a rectangle that is not empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !display->display_rect().isEmpty(); }, 10000));

    // The server goes away: the tab says so and offers Reconnect.
    server->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_of(container) == QStringLiteral("Disconnected"); }, 10000))
        << qPrintable(overlay_of(container));
    EXPECT_FALSE(reconnect_of(container)->isHidden());
    EXPECT_TRUE(services.history->list_connections().at(0).disconnected_at.has_value());
    // The pool lets go of a dead connection although the tab stays open. The page itself still
    // holds that connection, as the reconnect step below shows.
    EXPECT_EQ(services.pool.count(), 0);

    // A new server elsewhere: the rebuild reads the host as stored now.
    server = std::make_unique<XvncServer>();
    ASSERT_TRUE(server->start(&failure)) << qPrintable(failure);
    // Starts from the stored record and changes the port alone, so the update does not reset the
    // label, protocol and other fields.
    Host stored = *services.hosts->get_host(host_id);
    stored.vnc_port = server->port();
    services.hosts->update_host(stored);

    // A modifier held on the old session must not stay held for the new one.
    container->panel()->button(QStringLiteral("ctrl"))->click();
    // Without this the later check that the key is released would pass even if the click had never
    // held it.
    ASSERT_TRUE(container->panel()->is_held(QStringLiteral("ctrl")));
    // Kept for comparison after the reconnect, because the button's look could stay pressed even
    // when the held state has been cleared.
    const QString held_look = container->panel()->button(QStringLiteral("ctrl"))->styleSheet();

    // The old connection must outlive the click, since signals are emitted from it further down.
    // The QPointer turns an early deletion into a failed assertion instead of a dangling pointer.
    QPointer<AbstractConnection> old = page.connection(tab);
    reconnect_of(container)->click();
    ASSERT_TRUE(old);
    EXPECT_FALSE(container->panel()->is_held(QStringLiteral("ctrl")));
    EXPECT_NE(container->panel()->button(QStringLiteral("ctrl"))->styleSheet(), held_look);
    EXPECT_EQ(container_of(tab), container) << "the same container serves on";
    EXPECT_EQ(page.session_ids(), QStringList{tab});
    // A sound comparison because the old object is still alive, so the new one cannot have been
    // given its address.
    EXPECT_NE(page.connection(tab), old.data());
    EXPECT_EQ(overlay_of(container), QStringLiteral("Reconnecting to 127.0.0.1:%1...").arg(server->port()));
    // Late signals of the replaced connection do not touch the tab.
    Q_EMIT old->disconnected();
    Q_EMIT old->error(QStringLiteral("late failure"));
    // Still the reconnecting text, neither "Disconnected" nor "late failure": the page no longer
    // acts on signals from a connection it has replaced.
    EXPECT_EQ(overlay_of(container), QStringLiteral("Reconnecting to 127.0.0.1:%1...").arg(server->port()));

    ASSERT_TRUE(wait_connected(tab));
    EXPECT_TRUE(overlay_of(container).isEmpty());
    EXPECT_EQ(services.pool.connection(tab), page.connection(tab));
    // Each established session has a row of its own; the reconnect adds one and does not reopen
    // the row that was closed.
    EXPECT_EQ(services.history->list_connections().size(), 2u);
    EXPECT_NE(container->clipboard_bridge(), nullptr);
    // The display follows the new connection: a fresh frame arrives from the new server.
    auto* vnc = qobject_cast<VNCConnection*>(page.connection(tab));
    ASSERT_NE(vnc, nullptr);
    EXPECT_EQ(vnc->port(), server->port());
    // Paints the new server's root window red. Nothing was painted red before, so a red pixel in
    // the tab can only come from a frame of the new server.
    ASSERT_TRUE(
        server->run_x_client(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#ff0000")}));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Takes the centre of the area the picture fills, not of the widget, which may have
            // margins around it. It is worked out at each poll because that area can change with
            // the new server's frames. A solid colour keeps its exact value under scaling, so the
            // comparison needs no tolerance.
            const QPoint centre = display->display_rect().center();
            return display->grab().toImage().pixelColor(centre) == QColor(255, 0, 0);
        },
        10000));

    page.close_current_tab();
    EXPECT_TRUE(page.session_ids().isEmpty());
    EXPECT_EQ(services.pool.count(), 0);
}

// Two tabs against the same password-protected server: one host without an identity, which must
// fail, and one whose identity holds the password, which must connect. Both have clipboard sharing
// off, so neither may get a bridge.
TEST_F(VncTabTest, PasswordComesFromTheIdentityAndClipboardOffBuildsNoBridge) {
    XvncServer::Options options;
    options.password = QStringLiteral("vncpass");
    XvncServer server(options);
    QString failure;
    ASSERT_TRUE(server.start(&failure)) << qPrintable(failure);

    // Without an identity there is no password, and the server refuses; the question is cancelled.
    VncPasswordWatcher cancelling;
    page.open_connection(add_vnc_host(server.port(), std::nullopt, false));
    const QString bare = page.session_ids().last();
    RemoteDesktopContainer* bare_container = container_of(bare);
    EXPECT_EQ(bare_container->clipboard_bridge(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_of(bare_container).startsWith("Connection to"); }, 20000))
        << qPrintable(overlay_of(bare_container));
    EXPECT_TRUE(overlay_of(bare_container).startsWith(QStringLiteral("Connection to 127.0.0.1 failed: ")));
    EXPECT_FALSE(reconnect_of(bare_container)->isHidden());
    EXPECT_EQ(services.pool.count(), 0);
    // The server was reached but refused the login, so no session counts as open for this tab.
    EXPECT_FALSE(page.history_record(bare).has_value());
    // Waited for, because the question may come up after the failure text is already in view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelling.shown() == 1; }, 20000));

    // The cancelling watcher is still alive here. Were the password asked for again, it would
    // reject the dialog and the wait below would fail, so a connection proves that the identity
    // supplied it.
    page.open_connection(add_vnc_host(
        server.port(), identity_with_password(QStringLiteral("ignored"), QStringLiteral("vncpass")), false));
    const QString with_password = page.session_ids().last();
    ASSERT_TRUE(wait_connected(with_password));
    EXPECT_EQ(container_of(with_password)->clipboard_bridge(), nullptr);
    // One, although two tabs are open: the refused connection has left the pool.
    EXPECT_EQ(services.pool.count(), 1);
}

// Four stages against one server: a password typed once, a wrong one, the right one on Reconnect,
// and one saved into the identity. Each watcher has a block of its own, as two alive at once would
// both act on the same dialog.
TEST_F(VncTabTest, APasswordTheVaultLacksIsAskedOnceAndServesTheTab) {
    XvncServer::Options options;
    options.password = QStringLiteral("vncpass");
    XvncServer server(options);
    QString failure;
    ASSERT_TRUE(server.start(&failure)) << qPrintable(failure);

    // No identity: asked at once, nothing to save into; the typed password also serves Reconnect.
    {
        VncPasswordWatcher answering(QStringLiteral("vncpass"));
        page.open_connection(add_vnc_host(server.port()));
        const QString tab = page.session_ids().last();
        ASSERT_TRUE(wait_connected(tab));
        EXPECT_EQ(answering.shown(), 1);
        EXPECT_EQ(answering.titles(), QStringList({"The VNC server asks for a password."}));
        EXPECT_EQ(answering.could_save(), QList<bool>({false}));
        ASSERT_EQ(answering.save_notes().size(), 1);
        EXPECT_TRUE(answering.save_notes()[0].contains(QStringLiteral("this host has none")))
            << qPrintable(answering.save_notes()[0]);
        // Remembered so that the wait below can tell the new connection from this one, which is
        // still up.
        QPointer<AbstractConnection> first = page.connection(tab);
        // The session is working, so no failure has brought up the Reconnect button. The test
        // sends the request that the container would pass on.
        Q_EMIT container_of(tab)->reconnect_requested();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Comparing with the first connection is what makes this a wait for the reconnect.
                // wait_connected() could be satisfied at once by the session that is still
                // running.
                AbstractConnection* now = page.connection(tab);
                return now && now != first.data() && now->is_connected();
            },
            20000));
        // Still one dialog in all: the password typed at the first connect was kept for the tab
        // and used again.
        EXPECT_EQ(answering.shown(), 1);
        page.close_current_tab();
    }

    // A wrong password typed: refused, and asked again only on Reconnect.
    {
        VncPasswordWatcher wrong(QStringLiteral("nottheone"));
        page.open_connection(add_vnc_host(server.port()));
        const QString tab = page.session_ids().last();
        RemoteDesktopContainer* container = container_of(tab);
        ASSERT_TRUE(QTest::qWaitFor([&] { return wrong.shown() == 1; }, 20000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Waits for all the signs of a finished failure: text, connection down, button in
                // view. Only then does a count of one show that the refusal did not bring up a
                // second question by itself.
                return overlay_of(container).startsWith("Connection to") && page.connection(tab) &&
                       !page.connection(tab)->is_connected() && !reconnect_of(container)->isHidden();
            },
            20000))
            << qPrintable(overlay_of(container));
        EXPECT_EQ(wrong.shown(), 1);
    }
    {
        VncPasswordWatcher right(QStringLiteral("vncpass"));
        // The tab of the previous block, which was left open in its failed state.
        const QString tab = page.session_ids().last();
        reconnect_of(container_of(tab))->click();
        ASSERT_TRUE(wait_connected(tab));
        // The title differs from the first question's "asks for a password", so the user can see
        // that the last one typed was turned down.
        EXPECT_EQ(right.titles(), QStringList({"The VNC server refused the password."}));
        page.close_current_tab();
    }

    // An identity without a password: saved there when asked, so the next tab asks nothing.
    const std::int64_t identity = services.identities->create_identity(
        QStringLiteral("desk login"), QStringLiteral("me"), QStringLiteral("password"));
    // Shared by the two tabs below: the first fills the identity's password, the second must find
    // it there.
    const std::int64_t host = add_vnc_host(server.port(), identity);
    {
        VncPasswordWatcher saving(QStringLiteral("vncpass"), true);
        page.open_connection(host);
        ASSERT_TRUE(wait_connected(page.session_ids().last()));
        EXPECT_EQ(saving.could_save(), QList<bool>({true}));
    }
    // Read back from the identity, which was created without a password, so this value can only
    // have come from the ticked save box.
    EXPECT_EQ(services.identities->get_decrypted_password(identity), QStringLiteral("vncpass"));
    // Serves as a trap: a dialog would be counted and cancelled, and the tab would then not
    // connect.
    VncPasswordWatcher none;
    page.open_connection(host);
    ASSERT_TRUE(wait_connected(page.session_ids().last()));
    EXPECT_EQ(none.shown(), 0);
}

// ---- RDP

class RdpTabTest : public RemoteTabsTest {
protected:
    // Belongs to the derived fixture, so it is built after the page and destroyed before it. It is
    // in place by the time a test body opens its first tab.
    FakeFreerdp fake;

    // An empty user name or domain is left unset instead of stored as an empty string. That is the
    // case in which the identity's user name, or the dialog, has to serve.
    std::int64_t add_rdp_host(const QString& username, const QString& domain,
                              std::optional<std::int64_t> identity = std::nullopt) {
        Host host;
        host.label = QStringLiteral("win");
        host.address = QStringLiteral("127.0.0.1");
        host.protocol = QStringLiteral("rdp");
        // The fake client stands in for a real connection, so no server is needed here. The number
        // comes back in the client's /v: argument and in the overlay texts, which the tests
        // compare literally.
        host.rdp_port = 3390;
        if (!username.isEmpty()) host.rdp_username = username;
        if (!domain.isEmpty()) host.rdp_domain = domain;
        host.rdp_fullscreen = true;  // never used: the tab keeps the client windowed
        host.ssh_identity_id = identity;
        return services.hosts->create_host(host);
    }

    // Ends the running client the way a session that the user logs off ends.
    void end_client(const QString& tab) {
        // A failed assertion below returns from this helper only. The test goes on to its own wait
        // for "Disconnected", which then fails as well.
        auto* rdp = qobject_cast<RDPConnection*>(page.connection(tab));
        ASSERT_NE(rdp, nullptr);
        ASSERT_TRUE(rdp->pid().has_value());
        ::kill(static_cast<pid_t>(*rdp->pid()), SIGTERM);
    }
};

// The path without questions: the host names the user and domain, the identity gives the password.
// It then checks what the client was given and what is left after closing.
TEST_F(RdpTabTest, StoredUserAndIdentityPasswordOpenWithoutADialog) {
    fake.run_session();
    // No dialog is expected, but if one came up this would reject it, and the test would fail
    // instead of hanging in the dialog's loop.
    CredentialsDialogWatcher watcher;
    const std::int64_t identity = identity_with_password(QStringLiteral("ident-user"), QStringLiteral("s3cret"));
    // The identity carries another user name on purpose: /u:admin in the arguments below shows
    // that the host's own name wins over "ident-user".
    page.open_connection(add_rdp_host(QStringLiteral("admin"), QStringLiteral("HOME"), identity));
    EXPECT_EQ(watcher.shown(), 0);
    ASSERT_EQ(page.session_ids().size(), 1);
    const QString tab = page.session_ids().first();
    RemoteDesktopContainer* container = container_of(tab);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(page.tab_bar()->tab_button(tab)->badge()->text(), QStringLiteral("RDP"));
    EXPECT_EQ(container->clipboard_bridge(), nullptr) << "an RDP tab never has a clipboard bridge";
    EXPECT_TRUE(container->panel()->button(QStringLiteral("paste"))->isHidden());
    // Once the client shows the desktop: connected, history row, overlay cleared.
    EXPECT_TRUE(wait_connected(tab));
    EXPECT_TRUE(overlay_of(container).isEmpty());
    EXPECT_EQ(services.history->list_connections().at(0).protocol, QStringLiteral("rdp"));
    // The connected state does not say that the fake has already written what it read, so the file
    // is awaited before its contents are compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("stdin")); }, 10000));

    const QStringList args = fake.args();
    EXPECT_TRUE(args.contains(QStringLiteral("/v:127.0.0.1:3390"))) << qPrintable(args.join(' '));
    EXPECT_TRUE(args.contains(QStringLiteral("/u:admin")));
    EXPECT_TRUE(args.contains(QStringLiteral("/d:HOME")));
    EXPECT_FALSE(args.contains(QStringLiteral("/f"))) << "full screen is always off";
    // The password and one line end, nothing more. An extra or missing character would make a
    // different password.
    EXPECT_EQ(fake.read(QStringLiteral("stdin")), QByteArray("s3cret\n"));
    // Command lines can be read by other processes on the machine, so the password may go through
    // standard input alone. The environment is checked for the same reason.
    EXPECT_FALSE(args.join(' ').contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(fake.read(QStringLiteral("env")).contains("s3cret"));
    // Kept for the tab even though they came from the vault and not from a dialog, so Reconnect
    // can use them; closing the tab must drop them again.
    EXPECT_TRUE(page.has_remembered_rdp_credentials(tab));

    // Closing asks (the client is up), ends the client and forgets the credentials.
    page.close_current_tab();
    // The client ends after the tab has gone: nothing waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("terminated")); }, 10000));
    EXPECT_FALSE(page.has_remembered_rdp_credentials(tab));
    EXPECT_EQ(services.pool.count(), 0);
    EXPECT_TRUE(services.history->list_connections().at(0).disconnected_at.has_value());
}

// Runs the full truth table of the two switches. Only global and host both on may give the client
// +clipboard; for example, global on with host off must leave it out.
TEST_F(RdpTabTest, ClipboardSharingNeedsTheGlobalSwitchAsWellAsTheHost) {
    fake.run_session();
    CredentialsDialogWatcher watcher;
    const std::int64_t identity = identity_with_password(QStringLiteral("ident-user"), QStringLiteral("s3cret"));
    const struct {
        bool global;
        bool host;
        bool shared;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "global " << c.global << ", host " << c.host);
        // Set before the tab opens, because the switch has to be in place when the client's
        // arguments are put together.
        services.config->set("clipboard.enabled", c.global);
        Host host;
        host.label = QStringLiteral("win");
        host.address = QStringLiteral("127.0.0.1");
        host.protocol = QStringLiteral("rdp");
        host.rdp_username = QStringLiteral("admin");
        host.rdp_clipboard = c.host;
        host.ssh_identity_id = identity;
        // Removes the file of the round before. Otherwise the wait below would succeed at once and
        // the arguments read might be those of the previous client.
        QFile::remove(fake.path(QStringLiteral("stdin")));
        page.open_connection(services.hosts->create_host(host));
        const QString tab = page.session_ids().last();
        ASSERT_TRUE(wait_connected(tab));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("stdin")); }, 10000));
        EXPECT_EQ(fake.args().contains(QStringLiteral("+clipboard")), c.shared) << qPrintable(fake.args().join(' '));
        page.close_current_tab();
        EXPECT_TRUE(page.session_ids().isEmpty());
    }
}

// With no user name on the host the identity's is used, and with both name and password known no
// dialog comes up.
TEST_F(RdpTabTest, IdentityUserNameServesWhenTheHostHasNone) {
    fake.run_session();
    CredentialsDialogWatcher watcher;
    page.open_connection(
        add_rdp_host(QString(), QString(), identity_with_password(QStringLiteral("ident-user"), QStringLiteral("pw"))));
    EXPECT_EQ(watcher.shown(), 0);
    const QString tab = page.session_ids().first();
    ASSERT_TRUE(wait_connected(tab));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("stdin")); }, 10000));
    EXPECT_TRUE(fake.args().contains(QStringLiteral("/u:ident-user")));
    // Searched in the joined arguments, so an empty "/d:" would be caught too, not just one with a
    // value.
    EXPECT_FALSE(fake.args().join(' ').contains(QStringLiteral("/d:")));
}

// The user name and domain are known, but without an identity there is no password, so the dialog
// comes up. Cancelling it must leave no trace: no tab, pool entry, signal or client.
TEST_F(RdpTabTest, CancelledDialogOpensNothing) {
    QSignalSpy count(&page, &ConnectionsPage::connection_count_changed);
    CredentialsDialogWatcher watcher;  // rejects
    page.open_connection(add_rdp_host(QStringLiteral("bob"), QStringLiteral("HOME")));
    EXPECT_EQ(watcher.shown(), 1);
    EXPECT_EQ(watcher.presets(), (QStringList{QStringLiteral("bob"), QStringLiteral("HOME")}));
    EXPECT_TRUE(page.session_ids().isEmpty());
    EXPECT_EQ(page.tab_bar()->tab_count(), 0);
    // The cast gives both sides the same pointer type, which the comparison needs.
    EXPECT_EQ(page.terminal_stack()->currentWidget(), static_cast<QWidget*>(page.empty_state()));
    EXPECT_EQ(services.pool.count(), 0);
    // The spy has watched since before the attempt, so this also rules out a tab that was added
    // and then taken away again.
    EXPECT_EQ(count.count(), 0);
    EXPECT_FALSE(fake.exists(QStringLiteral("args"))) << "no client was started";
}

// What is typed into the dialog belongs to the tab: it overrides the host's domain, is used again
// by Reconnect, and is not written back to the host.
TEST_F(RdpTabTest, DialogCredentialsAndDomainServeTheTabAndItsReconnect) {
    fake.run_session();
    const std::int64_t host_id = add_rdp_host(QString(), QStringLiteral("HOME"));
    {
        // The user name is padded on purpose and reaches the client trimmed, as /u:bob. The
        // password keeps its inner space, as it must go out exactly as typed.
        CredentialsDialogWatcher watcher(
            CredentialsDialogWatcher::fill(QStringLiteral("  bob  "), QStringLiteral("pw 1"), QStringLiteral("CORP")));
        page.open_connection(host_id);
        // Can be read at once, since open_connection() returns only after the dialog has been
        // answered.
        EXPECT_EQ(watcher.shown(), 1);
    }
    ASSERT_EQ(page.session_ids().size(), 1);
    const QString tab = page.session_ids().first();
    RemoteDesktopContainer* container = container_of(tab);
    ASSERT_TRUE(wait_connected(tab));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("stdin")); }, 10000));
    EXPECT_TRUE(fake.args().contains(QStringLiteral("/u:bob"))) << qPrintable(fake.args().join(' '));
    EXPECT_TRUE(fake.args().contains(QStringLiteral("/d:CORP")));
    EXPECT_EQ(fake.read(QStringLiteral("stdin")), QByteArray("pw 1\n"));
    EXPECT_EQ(services.hosts->get_host(host_id)->rdp_domain, QStringLiteral("HOME")) << "the vault is not written";

    // The user logs off: the tab offers Reconnect.
    end_client(tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_of(container) == QStringLiteral("Disconnected"); }, 10000))
        << qPrintable(overlay_of(container));
    // Both files were left by the first client. With them gone, a stdin file found after the
    // reconnect must come from the second.
    QFile::remove(fake.path(QStringLiteral("stdin")));
    QFile::remove(fake.path(QStringLiteral("terminated")));

    // Reconnect asks nothing and logs on as before, in the same domain.
    QPointer<AbstractConnection> old = page.connection(tab);
    // Signals of the old connection already on their way to the page when Reconnect
    // replaces it (posted from another thread, so they arrive after the click).
    std::thread([connection = old.data()] {
        // Emitted on a thread other than the page's, so Qt queues the signals instead of calling
        // the page directly. The join makes sure that both are in the queue before the button is
        // clicked.
        Q_EMIT connection->error(QStringLiteral("late failure"));
        Q_EMIT connection->disconnected();
    }).join();
    CredentialsDialogWatcher watcher;
    reconnect_of(container)->click();
    // The dialog would have run inside the click, so the count is already final here.
    EXPECT_EQ(watcher.shown(), 0);
    EXPECT_EQ(container_of(tab), container);
    EXPECT_NE(page.connection(tab), old.data());
    ASSERT_TRUE(wait_connected(tab));
    // wait_connected() can return without turning the event loop if its condition already holds.
    // This short wait gives the queued signals of the old connection time to be delivered before
    // the checks below.
    QTest::qWait(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("stdin")); }, 10000));
    EXPECT_TRUE(fake.args().contains(QStringLiteral("/u:bob")));
    EXPECT_TRUE(fake.args().contains(QStringLiteral("/d:CORP")));
    EXPECT_EQ(fake.read(QStringLiteral("stdin")), QByteArray("pw 1\n"));
    EXPECT_TRUE(overlay_of(container).isEmpty());

    EXPECT_TRUE(overlay_of(container).isEmpty()) << qPrintable(overlay_of(container));
    // Had the late signals been taken for the new connection's, the overlay would show "late
    // failure" or "Disconnected", or the pool entry and history record would be gone.
    EXPECT_TRUE(page.connection(tab)->is_connected());
    EXPECT_EQ(services.pool.connection(tab), page.connection(tab));
    EXPECT_TRUE(page.history_record(tab).has_value());
}

// A refused login must leave the tab open with a readable reason instead of the client's raw
// output, offer Reconnect, and be filed as a failed connect without a duration.
TEST_F(RdpTabTest, AFailingClientLeavesItsReasonInViewWithReconnect) {
    fake.script(
        "[ERROR][com.freerdp.core] - nla_recv_pdu:freerdp_set_last_error_ex ERRCONNECT_LOGON_FAILURE [0x00020014]\n",
        134);
    page.open_connection(add_rdp_host(QStringLiteral("admin"), QString(),
                                      identity_with_password(QStringLiteral("x"), QStringLiteral("wrong"))));
    const QString tab = page.session_ids().first();
    RemoteDesktopContainer* container = container_of(tab);
    const QString expected = QStringLiteral("Error: Login failed — invalid username or password.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return services.pool.count() == 0; }, 10000));
    // The end's reports may trail the pool by a turn or two; the checks below tell what never came.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto rows = services.history->list_connections();
            // The order of the conditions matters: the row is looked at only once there is exactly
            // one, and the button only once the error text is in view.
            return overlay_of(container) == expected && !reconnect_of(container)->isHidden() && rows.size() == 1u &&
                   rows.at(0).disconnected_at.has_value();
        },
        10000))
        << "the failure's overlay, its reconnect button and the ended history row";
    EXPECT_EQ(overlay_of(container), expected);
    EXPECT_FALSE(reconnect_of(container)->isHidden());
    // The client never showed the desktop: a failed connect, not a session of a few seconds.
    ASSERT_EQ(services.history->list_connections().size(), 1u);
    EXPECT_TRUE(services.history->list_connections().at(0).disconnected_at.has_value());
    EXPECT_FALSE(services.history->list_connections().at(0).duration_seconds.has_value());
    EXPECT_FALSE(page.history_record(tab).has_value());
}

// A client that runs has not reached the server yet: the tab still says it connects, and neither the
// host's count nor History hears of a session until the client shows the desktop.
TEST_F(RdpTabTest, TheSessionCountsOnceTheClientShowsTheDesktop) {
    // The client prints nothing and keeps running, which holds the tab between "process started"
    // and "desktop shown" for as long as the test needs.
    fake.script("", 0, true);
    const std::int64_t host = add_rdp_host(QStringLiteral("admin"), QString(),
                                           identity_with_password(QStringLiteral("x"), QStringLiteral("pw")));
    page.open_connection(host);
    const QString tab = page.session_ids().first();
    RemoteDesktopContainer* container = container_of(tab);
    ASSERT_TRUE(page.connection(tab) && page.connection(tab)->is_connected());
    // By now the client has run far enough to read the password. The checks that nothing is
    // counted yet are thus made against a client at work, not one that is still starting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("stdin")); }, 10000));
    EXPECT_EQ(overlay_of(container), QStringLiteral("Connecting to 127.0.0.1:3390..."));
    EXPECT_FALSE(page.history_record(tab).has_value());
    EXPECT_TRUE(services.history->list_connections().empty());
    EXPECT_EQ(services.hosts->get_host(host)->connect_count, 0);

    // The running client now prints the line that tells of the desktop. This output alone moves
    // the tab from connecting to established.
    fake.say_later(FakeFreerdp::desktop_line);
    ASSERT_TRUE(wait_connected(tab));
    EXPECT_TRUE(overlay_of(container).isEmpty()) << qPrintable(overlay_of(container));
    EXPECT_EQ(services.hosts->get_host(host)->connect_count, 1);
    const std::vector<ConnectionRecord> rows = services.history->list_connections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows.at(0).disconnected_at.has_value()) << "an open session";

    // Ended by the user's log-off, it is a session with its duration.
    end_client(tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_of(container) == QStringLiteral("Disconnected"); }, 10000));
    EXPECT_TRUE(services.history->list_connections().at(0).duration_seconds.has_value());
}

// The Reconnect key with the keyboard in a failed RDP tab starts the client again.
TEST_F(RdpTabTest, TheReconnectKeyReconnectsAFailedTab) {
    // Key presses go to the focused widget of the active window, so the page must be shown and
    // active before the display can take the focus.
    page.resize(900, 600);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    const test::ReconnectKey key(page);
    fake.script(
        "[ERROR][com.freerdp.core] - transport_write:freerdp_set_last_error_ex "
        "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]\n",
        147);
    page.open_connection(add_rdp_host(QStringLiteral("admin"), QString(),
                                      identity_with_password(QStringLiteral("x"), QStringLiteral("pw"))));
    const QString tab = page.session_ids().first();
    RemoteDesktopContainer* container = container_of(tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reconnect_of(container) && !reconnect_of(container)->isHidden(); }, 10000))
        << qPrintable(overlay_of(container));
    // Used only for the comparison after the key press and not dereferenced again, since the
    // reconnect may delete the object.
    AbstractConnection* failed = page.connection(tab);
    // Switched after the failure is in view: the first client fails, and the one started by the
    // key shows a desktop.
    fake.run_session();

    container->display()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return container->display()->hasFocus(); }, 10000));
    test::ReconnectKey::press(container->display());
    // Checked without waiting, as the key press itself must replace the connection.
    EXPECT_NE(page.connection(tab), failed);
    ASSERT_TRUE(wait_connected(tab));
    EXPECT_TRUE(overlay_of(container).isEmpty()) << qPrintable(overlay_of(container));
}

// Tells two kinds of ending apart. After a refused login the stored password is not tried again
// and Reconnect asks; after an ordinary end it goes on with the last credentials, unasked.
TEST_F(RdpTabTest, ARefusedLoginAsksForCredentialsAgainOnReconnect) {
    fake.script(
        "[ERROR][com.freerdp.core] - nla_recv_pdu:freerdp_set_last_error_ex ERRCONNECT_LOGON_FAILURE [0x00020014]\n",
        134);
    page.open_connection(add_rdp_host(QStringLiteral("admin"), QString(),
                                      identity_with_password(QStringLiteral("x"), QStringLiteral("wrong"))));
    const QString tab = page.session_ids().first();
    RemoteDesktopContainer* container = container_of(tab);
    const QString refused = QStringLiteral("Error: Login failed — invalid username or password.");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return overlay_of(container) == refused && !reconnect_of(container)->isHidden(); }, 10000))
        << qPrintable(overlay_of(container));
    // From here on a client would succeed, so the missing stdin file after the cancelled dialog
    // really shows that none was started.
    fake.run_session();
    QFile::remove(fake.path(QStringLiteral("stdin")));

    {
        // Cancelled: nothing is rebuilt, the reason and Reconnect stay.
        CredentialsDialogWatcher watcher;
        // Blocks until the watcher has rejected the dialog, so everything below sees the final
        // state.
        reconnect_of(container)->click();
        EXPECT_EQ(watcher.shown(), 1);
        // value(0) gives an empty string when no dialog was recorded, so a failure above does not
        // become an access past the end of the list.
        EXPECT_EQ(watcher.presets().value(0), QStringLiteral("admin"));
        // A cancelled question must also end the reconnecting state, or the tab would count as
        // busy with no client running.
        EXPECT_FALSE(page.is_reconnecting(tab));
        EXPECT_EQ(overlay_of(container), refused);
        EXPECT_FALSE(reconnect_of(container)->isHidden());
        EXPECT_FALSE(fake.exists(QStringLiteral("stdin"))) << "no client was started";
    }
    {
        CredentialsDialogWatcher watcher(
            CredentialsDialogWatcher::fill(QStringLiteral("admin"), QStringLiteral("right"), QString()));
        reconnect_of(container)->click();
        EXPECT_EQ(watcher.shown(), 1);
    }
    ASSERT_TRUE(wait_connected(tab));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("stdin")); }, 10000));
    // The typed password went out, not the "wrong" one that the identity still holds.
    EXPECT_EQ(fake.read(QStringLiteral("stdin")), QByteArray("right\n"));

    // A session that ended without a refusal reconnects with what was typed, unasked.
    end_client(tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_of(container) == QStringLiteral("Disconnected"); }, 10000))
        << qPrintable(overlay_of(container));
    // Removed so that the last check reads what the third successful step sent, not the line left
    // from the step before.
    QFile::remove(fake.path(QStringLiteral("stdin")));
    CredentialsDialogWatcher watcher;
    reconnect_of(container)->click();
    EXPECT_EQ(watcher.shown(), 0);
    ASSERT_TRUE(wait_connected(tab));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("stdin")); }, 10000));
    // Again the typed password: the tab's remembered credentials take precedence over those stored
    // in the identity.
    EXPECT_EQ(fake.read(QStringLiteral("stdin")), QByteArray("right\n"));
}

}  // namespace

// The certificate the user trusted after the server's changed is kept with the trusted host keys:
// a later start names it to the client at the first connect, with no refusal and no question.
TEST_F(RdpTabTest, ATrustedCertificateIsKeptAcrossStarts) {
    // Written in lower case here, while the fake client prints it in upper case. The argument
    // expected further down is in lower case again, so the test also covers the conversion.
    const QString fingerprint = QStringLiteral(
        "a9:f9:1f:0a:26:79:19:c1:e9:4c:eb:81:da:1f:c5:56:06:0a:dc:7f:48:d0:3e:e2:14:ec:04:64:4e:1f:b4:18");
    // The client's two messages belong together: the first says that the certificate has changed,
    // the second carries the fingerprint that the question and the later argument are built from.
    fake.script(
        "[ERROR][com.freerdp.crypto] - The host key for 127.0.0.1:3390 has changed\n"
        "[ERROR][com.freerdp.crypto] - The fingerprint for the host key sent by the remote host is " +
            fingerprint.toUpper().toLatin1() + "\n",
        147);
    const std::int64_t host = add_rdp_host(QStringLiteral("admin"), QString(),
                                           identity_with_password(QStringLiteral("x"), QStringLiteral("pw")));
    page.open_connection(host);
    const QString tab = page.session_ids().first();
    RemoteDesktopContainer* container = container_of(tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reconnect_of(container) && !reconnect_of(container)->isHidden(); }, 10000))
        << qPrintable(overlay_of(container));
    // The next client would succeed, so what stands between the tab and a desktop is the answer to
    // the certificate question.
    fake.run_session();

    int asked = 0;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Only the certificate question is answered. Any other message box is left alone, so an
        // unexpected one is not accepted by mistake.
        if (!box || box->objectName() != QStringLiteral("rdpCertificateQuestion")) return;
        // Needs no record of boxes already seen: the click that follows ends the question within
        // the same tick, so each question is counted once.
        ++asked;
        box->findChild<QPushButton*>(QStringLiteral("trustCertificate"))->click();
    });
    answer.start();
    // Returns only after the question has been answered by the timer, which runs inside the
    // question's own loop.
    reconnect_of(container)->click();
    ASSERT_TRUE(wait_connected(tab));
    EXPECT_EQ(asked, 1) << "asked on the first Reconnect";
    // The exact argument by which the client is told to accept this certificate. It is kept in a
    // variable because the second page must produce the very same one.
    const QString named = QStringLiteral("/cert:tofu,fingerprint:sha256:") + fingerprint;
    EXPECT_TRUE(fake.args().contains(named)) << qPrintable(fake.args().join(' '));
    page.close_current_tab();

    // As after a restart: another page over the same vault.
    QFile::remove(fake.path(QStringLiteral("args")));
    // Shares the services but nothing that the first page holds in memory, so the fingerprint it
    // passes to its client must have come from what was stored.
    ConnectionsPage restarted{
        *services.hosts, *services.store,       *services.identities, *services.user_passwords, *services.keychain,
        services.pool,   *services.known_hosts, services.workers,     services.history.get(),   services.config.get()};
    // The answer set up by the fixture applies to its own page only; this one needs its own, or
    // closing its tab could ask.
    restarted.set_close_question([](QWidget*, const QString&) { return ConnectionsPage::CloseAnswer{true, false}; });
    restarted.open_connection(host);
    // The args file of the earlier client was removed above, so a match can only come from the
    // client that this page started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.args().contains(named); }, 10000))
        << qPrintable(fake.args().join(' '));
    // The answering timer is still running, so a second question would have been counted here. An
    // unchanged count means that none was shown.
    EXPECT_EQ(asked, 1);
    restarted.close_current_tab();
}
