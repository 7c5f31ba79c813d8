// An RDP tab end to end: the page starts the installed FreeRDP client on an X display of its
// own, against FreeRDP's shadow server sharing a second display that shows a known picture.

#include "core/connections/connection_pool.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/secrets/credential_store.h"
#include "protocols/rdp/connection.h"
#include "support/page_services.h"
#include "support/rdp_shadow_server.h"
#include "support/refusing_port.h"
#include "support/x11_probe.h"
#include "support/xvfb_display.h"
#include "ui/connections/connections_page.h"
#include "ui/remote_desktop/rdp_widget.h"
#include "ui/remote_desktop/remote_desktop_container.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

using namespace marivelt;
using test::RdpShadowServer;
using test::X11Probe;
using test::XvfbDisplay;

namespace {

constexpr QRgb kLeftHalf = 0xFF8000;
constexpr QRgb kRightHalf = 0x2060C0;
const QString kWindowTitle = QStringLiteral("Marivelt RDP - 127.0.0.1");

// Sets an environment variable for the fixture's life.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : _name(name), _had(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        if (_had)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }

private:
    const char* _name;
    bool _had;
    QByteArray _old;
};

bool process_alive(qint64 pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

QByteArray proc_file(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RdpEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"xfreerdp", "Xvfb", "freerdp-shadow-cli"}) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed";
        }
        if (!X11Probe::available()) GTEST_SKIP() << "the tests were built without Xlib";
        QString failure;
        ASSERT_TRUE(desktop.start(&failure)) << qPrintable(failure);
        ASSERT_TRUE(screen.start(&failure)) << qPrintable(failure);
        desktop_probe = std::make_unique<X11Probe>(desktop.name());
        screen_probe = std::make_unique<X11Probe>(screen.name());
        ASSERT_TRUE(desktop_probe->is_open() && screen_probe->is_open());
        ASSERT_TRUE(desktop_probe->paint_root_halves(kLeftHalf, kRightHalf));

        // The client shows its window on the second display and keeps its certificate store in a
        // home of its own, so no earlier run's certificate for this address stands in the way.
        display_env = std::make_unique<ScopedEnvironment>("DISPLAY", screen.name().toUtf8());
        home_env = std::make_unique<ScopedEnvironment>("HOME", client_home.path().toUtf8());
        config_env = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME",
                                                         QDir(client_home.path()).filePath(".config").toUtf8());
        page.set_close_question([](QWidget*, const QString&) { return ConnectionsPage::CloseAnswer{true, false}; });
    }

    std::int64_t add_rdp_host(int port) {
        const std::int64_t identity = services.identities->create_identity(
            QStringLiteral("rdp"), QString::fromLatin1(RdpShadowServer::user), QStringLiteral("password"),
            QString::fromLatin1(RdpShadowServer::password));
        Host host;
        host.label = QStringLiteral("shadow");
        host.address = QStringLiteral("127.0.0.1");
        host.protocol = QStringLiteral("rdp");
        host.rdp_port = port;
        host.rdp_username = QString::fromLatin1(RdpShadowServer::user);
        host.rdp_resolution = QStringLiteral("640x480");
        host.ssh_identity_id = identity;
        return services.hosts->create_host(host);
    }

    QString overlay_of(const QString& tab) {
        auto* container = qobject_cast<RemoteDesktopContainer*>(page.session_widget(tab));
        auto* display = container ? qobject_cast<RDPWidget*>(container->display()) : nullptr;
        return display ? display->overlay_text().value_or(QString()) : QString();
    }

    XvfbDisplay desktop{640, 480};
    XvfbDisplay screen{1024, 768};
    std::unique_ptr<X11Probe> desktop_probe;
    std::unique_ptr<X11Probe> screen_probe;
    QTemporaryDir client_home;
    std::unique_ptr<ScopedEnvironment> display_env;
    std::unique_ptr<ScopedEnvironment> home_env;
    std::unique_ptr<ScopedEnvironment> config_env;
    test::PageServices services;
    ConnectionsPage page{*services.hosts,        *services.store,      *services.identities,  *services.user_passwords,
                         *services.keychain,     services.pool,        *services.known_hosts, services.workers,
                         services.history.get(), services.config.get()};
};

TEST_F(RdpEndToEndTest, TheTabShowsTheRemotePictureLogsInThroughStandardInputAndClosingEndsTheClient) {
    RdpShadowServer server(desktop.name());
    QString failure;
    ASSERT_TRUE(server.start(&failure)) << qPrintable(failure);

    const std::int64_t host = add_rdp_host(server.port());
    page.open_connection(host);
    ASSERT_EQ(page.session_ids().size(), 1);
    const QString tab = page.session_ids().first();
    auto* rdp = qobject_cast<RDPConnection*>(page.connection(tab));
    ASSERT_NE(rdp, nullptr);
    ASSERT_TRUE(rdp->pid().has_value()) << qPrintable(overlay_of(tab));
    const qint64 pid = *rdp->pid();
    // The client runs, but nothing has been reached yet: no session is counted or recorded.
    EXPECT_FALSE(rdp->is_established());
    EXPECT_FALSE(page.history_record(tab).has_value());
    EXPECT_TRUE(overlay_of(tab).startsWith(QStringLiteral("Connecting to 127.0.0.1:"))) << qPrintable(overlay_of(tab));

    // The password is in neither the client's command line nor its environment.
    const QByteArray secret(RdpShadowServer::password);
    // Until the child has executed the client, its command line is empty or still the test's own.
    QByteArray command_line;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            command_line = proc_file(pid, "cmdline");
            return command_line.contains("/from-stdin:force");
        },
        10000))
        << command_line.constData();
    EXPECT_FALSE(command_line.contains(secret));
    EXPECT_FALSE(proc_file(pid, "environ").contains(secret));

    // The server checks the password before it shares the desktop: a window showing the picture
    // means the client was given it, and standard input is the only way it had.
    std::optional<X11Probe::Window> window;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (window = screen_probe->find_window(kWindowTitle)).has_value(); }, 60000))
        << "no FreeRDP window; client: " << qPrintable(rdp->output_tail()) << "\nserver: " << server.log().constData();
    std::optional<QRgb> left, right;
    const bool shows_picture = QTest::qWaitFor(
        [&] {
            window = screen_probe->find_window(kWindowTitle);
            if (!window) return false;
            left = screen_probe->pixel(window->id, window->width / 4, window->height / 2);
            right = screen_probe->pixel(window->id, window->width * 3 / 4, window->height / 2);
            return left == kLeftHalf && right == kRightHalf;
        },
        60000);
    EXPECT_TRUE(shows_picture) << std::hex << "left " << left.value_or(0) << " right " << right.value_or(0);
    EXPECT_TRUE(rdp->is_connected());
    // The client said so while it runs, not when it ended: the session is counted and recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rdp->is_established(); }, 30000)) << qPrintable(rdp->output_tail());
    EXPECT_TRUE(page.history_record(tab).has_value());
    EXPECT_EQ(services.hosts->get_host(host)->connect_count, 1);
    EXPECT_TRUE(overlay_of(tab).isEmpty()) << qPrintable(overlay_of(tab));

    // Closing the tab ends the client, and its window goes with it.
    page.close_current_tab();
    EXPECT_TRUE(page.session_ids().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !process_alive(pid); }, 30000)) << "the client still runs";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen_probe->find_window(kWindowTitle).has_value(); }, 30000));
    EXPECT_EQ(services.pool.count(), 0);
}

// The server comes back with another certificate: the client refuses it, Reconnect shows its
// fingerprint, and once trusted the client connects, and so do later tabs; not trusted, nothing happens.
TEST_F(RdpEndToEndTest, AChangedCertificateIsTrustedAfterItsFingerprintIsShown) {
    RdpShadowServer server(desktop.name());
    QString failure;
    ASSERT_TRUE(server.start(&failure)) << qPrintable(failure);
    const std::int64_t host = add_rdp_host(server.port());
    page.open_connection(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_probe->find_window(kWindowTitle).has_value(); }, 60000))
        << "no FreeRDP window: " << qPrintable(overlay_of(page.session_ids().first()));
    page.close_current_tab();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen_probe->find_window(kWindowTitle).has_value(); }, 30000));

    const QString first_fingerprint = server.certificate_fingerprint();
    server.stop();
    ASSERT_TRUE(server.renew_certificate());
    ASSERT_TRUE(server.start(&failure)) << qPrintable(failure);
    const QString fingerprint = server.certificate_fingerprint();
    ASSERT_FALSE(fingerprint.isEmpty());
    ASSERT_NE(fingerprint, first_fingerprint);

    page.open_connection(host);
    const QString tab = page.session_ids().last();
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_of(tab).contains("certificate has changed"); }, 60000))
        << qPrintable(overlay_of(tab));
    auto* container = qobject_cast<RemoteDesktopContainer*>(page.session_widget(tab));
    auto* display = qobject_cast<RDPWidget*>(container->display());
    ASSERT_TRUE(QTest::qWaitFor([&] { return display->reconnect_button() && !display->reconnect_button()->isHidden(); },
                                30000));

    // Answers the question from inside its own loop.
    QStringList asked;
    bool trust = false;
    QTimer answering;
    answering.setInterval(5);
    QObject::connect(&answering, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QStringLiteral("rdpCertificateQuestion")) return;
        asked << box->text();
        if (trust) {
            box->findChild<QPushButton*>(QStringLiteral("trustCertificate"))->click();
        } else {
            box->reject();
        }
    });
    answering.start();

    QPointer<AbstractConnection> refused = page.connection(tab);
    display->reconnect_button()->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().contains(fingerprint)) << qPrintable(asked.first());
    EXPECT_EQ(page.connection(tab), refused.data()) << "not trusted: nothing started";

    trust = true;
    display->reconnect_button()->click();
    ASSERT_EQ(asked.size(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_probe->find_window(kWindowTitle).has_value(); }, 60000))
        << "no FreeRDP window: " << qPrintable(overlay_of(tab));
    page.close_current_tab();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen_probe->find_window(kWindowTitle).has_value(); }, 30000));

    // The trusted certificate serves the next tab too: it asks nothing.
    answering.stop();
    page.open_connection(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_probe->find_window(kWindowTitle).has_value(); }, 60000))
        << "no FreeRDP window: " << qPrintable(overlay_of(page.session_ids().last()));
    EXPECT_EQ(asked.size(), 2);
    page.close_current_tab();
}

// A connect that never reached the desktop is a failure: so says the tab, and so does History.
TEST_F(RdpEndToEndTest, AClosedPortGivesTheClearErrorOnTheTabAndAFailedConnectInHistory) {
    const test::RefusingPort refusing;
    const std::int64_t host = add_rdp_host(refusing.port());
    page.open_connection(host);
    ASSERT_EQ(page.session_ids().size(), 1);
    const QString tab = page.session_ids().first();
    const QString expected = QStringLiteral(
        "Error: Could not connect — no RDP service answered on this host and port, or it closed the connection.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay_of(tab) == expected; }, 60000)) << qPrintable(overlay_of(tab));
    EXPECT_TRUE(QTest::qWaitFor([&] { return services.pool.count() == 0; }, 30000));

    EXPECT_TRUE(QTest::qWaitFor([&] { return !services.history->list_connections().empty(); }, 30000));
    const std::vector<ConnectionRecord> rows = services.history->list_connections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at(0).protocol, QStringLiteral("rdp"));
    EXPECT_TRUE(rows.at(0).disconnected_at.has_value());
    EXPECT_FALSE(rows.at(0).duration_seconds.has_value()) << "a failed connect is no session with a duration";
    EXPECT_FALSE(page.history_record(tab).has_value());
    EXPECT_EQ(services.hosts->get_host(host)->connect_count, 0);
}

// The server goes away under a working session: the tab says the session was lost, and History
// keeps the session with its duration.
TEST_F(RdpEndToEndTest, AServerThatGoesAwayAfterTheDesktopLosesTheSession) {
    RdpShadowServer server(desktop.name());
    QString failure;
    ASSERT_TRUE(server.start(&failure)) << qPrintable(failure);
    page.open_connection(add_rdp_host(server.port()));
    const QString tab = page.session_ids().first();
    auto* rdp = qobject_cast<RDPConnection*>(page.connection(tab));
    ASSERT_NE(rdp, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rdp->is_established(); }, 60000))
        << "client: " << qPrintable(rdp->output_tail()) << "\nserver: " << server.log().constData();
    ASSERT_TRUE(page.history_record(tab).has_value());

    server.stop();
    const QString expected =
        QStringLiteral("Error: The RDP session was lost — the server closed the connection or stopped answering.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay_of(tab) == expected; }, 60000))
        << qPrintable(overlay_of(tab)) << "\nclient: " << qPrintable(rdp->output_tail());
    auto* container = qobject_cast<RemoteDesktopContainer*>(page.session_widget(tab));
    auto* display = qobject_cast<RDPWidget*>(container->display());
    ASSERT_NE(display->reconnect_button(), nullptr);
    EXPECT_FALSE(display->reconnect_button()->isHidden());
    const std::vector<ConnectionRecord> rows = services.history->list_connections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.at(0).disconnected_at.has_value());
    EXPECT_TRUE(rows.at(0).duration_seconds.has_value());
}

}  // namespace
