// Quitting by a signal, through the real start-up and event loop of this process: SIGTERM
// with an SSH tab, a tunnel and an RDP client open ends through the clean-up, and an RDP
// client never outlives the program, even one killed outright. This file has its own
// main(): it points the data and runtime folders at a temporary directory before the
// application object exists, and started with --hold-rdp-client it is the parent that
// the child-lifetime test kills.
#include "app/application.h"
#include "app/application_controller.h"
#include "app/startup.h"
#include "core/database/database.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/records/identity_manager.h"
#include "core/records/known_hosts.h"
#include "core/records/port_forward_manager.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "core/tunnels/tunnel_engine.h"
#include "core/tunnels/tunnel_info.h"
#include "protocols/rdp/connection.h"
#include "protocols/rdp/rdp_test_support.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"
#include "ui/connections/connections_page.h"
#include "ui/main_window.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

using namespace marivelt;

namespace {

// Upper limit for a single wait, in milliseconds. The waits poll and return as soon as their
// condition holds, so a large value costs time only on failure.
constexpr int WAIT_MS = 20000;

QTemporaryDir* root = nullptr;
// Path of this executable, filled in by main() before the tests run; the child-lifetime test
// starts it a second time.
std::string self_path;

// Listening on port 0 lets the system choose a port. The probe closes on return, so the number is
// free at that moment but not reserved. 0 means that no port could be had.
int free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

bool port_accepts(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(2000);
}

// Signal 0 delivers nothing and only tests whether the pid exists. Another error, such as a
// missing permission, still means a living process, so only ESRCH counts. An ended child that
// nobody has waited for still exists by this test.
bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The pid the fake client wrote when it started, once it has.
std::optional<pid_t> client_pid(const test::FakeFreerdp& fake) {
    if (!QTest::qWaitFor([&] { return fake.exists(QStringLiteral("pid")); }, WAIT_MS)) return std::nullopt;
    const int pid = fake.read(QStringLiteral("pid")).trimmed().toInt();
    // toInt() gives 0 for an empty or unreadable file. To kill(), 0 means the caller's own process
    // group, and 1 is the init process, so neither may be passed on as a client.
    if (pid <= 1) return std::nullopt;
    return pid;
}

RDPConnection* rdp_client_connection(const char* password) {
    return new RDPConnection(QStringLiteral("127.0.0.1"), 3389, QStringLiteral("user"), QString::fromLatin1(password),
                             std::nullopt, QStringLiteral("1024x768"), 32, false, false, false, false, std::nullopt,
                             false, false, false);
}

// The parent the child-lifetime test kills: starts the client and waits to be ended.
int hold_rdp_client(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    RDPConnection* connection = rdp_client_connection("pw");
    // A result that tests true ends the process with 3 before the event loop starts; otherwise the
    // loop keeps it alive until the test kills it.
    if (test::connect_now(*connection)) return 3;
    return application.exec();
}

}  // namespace

// startup.run() holds this thread until the program quits, so the scenario runs from a timer
// inside that loop. It opens the three sessions, notes whether they came up and sends the signal;
// the checks follow once run() has returned.
TEST(QuitOnSignal, SigtermWithAnSshTabATunnelAndAnRdpClientQuitsThroughTheCleanUp) {
    test::SshdFixture sshd;
    if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
    if (sshd.password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
    test::FakeFreerdp fake;
    fake.run_session();

    auto& application = MariveltApplication::instance();
    // Stands in for the user at the master password step: it sets a password and reports success,
    // so the start-up goes on unattended.
    StartupSequence startup(application, [](CredentialStore& store) {
        store.set_master_password(QStringLiteral("master"));
        return true;
    });

    bool opened = false;
    std::optional<pid_t> client;
    int tunnel_port = 0;
    // A start-up or a quit flow that never ends would leave the loop running: the test fails
    // instead. The quit flow's own time counts from the signal, not from a slow start.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(240000);
    auto* watch = new QTimer;
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, [&] {
        ApplicationController* controller = startup.controller();
        MainWindow* window = controller ? controller->main_window() : nullptr;
        // Tries again at each tick until the controller exists, its window is visible and no modal
        // dialog is in the way.
        if (!window || !window->isVisible() || application.activeModalWidget()) return;
        // Stopped before anything else, because the waits below process events and would otherwise
        // enter this callback again. deleteLater() is needed since the timer owns the callback
        // that is running.
        watch->stop();
        watch->deleteLater();
        ConnectionsPage* page = controller->connections_page();

        const std::int64_t identity = controller->identities().create_identity(
            QStringLiteral("test"), sshd.user(), QStringLiteral("password"), sshd.password());
        Host ssh_host;
        ssh_host.label = QStringLiteral("sandbox");
        ssh_host.address = sshd.host();
        ssh_host.ssh_port = sshd.port();
        ssh_host.ssh_identity_id = identity;
        const std::int64_t ssh_id = controller->vault().hosts().create_host(ssh_host);
        // Recorded before the tab is opened, so that the key is already known when the connection
        // checks it.
        controller->known_hosts().add_host_key(sshd.host(), sshd.port(), QStringLiteral("ssh-ed25519"),
                                               sshd.host_key_fingerprints().value(0));
        page->open_connection(ssh_id);
        const QString ssh_tab = page->session_ids().value(0);
        const bool ssh_up = QTest::qWaitFor(
            [&] {
                AbstractConnection* connection = page->connection(ssh_tab);
                // Waits for the history row as well as the connection: the checks after the quit
                // expect an end time in that row.
                return connection && connection->is_connected() && page->history_record(ssh_tab).has_value();
            },
            WAIT_MS);

        PortForwardRule rule;
        rule.host_id = ssh_id;
        rule.label = QStringLiteral("to sshd");
        // Also kept outside the callback, to test after the quit that nothing listens on the port
        // any more.
        rule.local_port = tunnel_port = free_port();
        rule.remote_host = QStringLiteral("127.0.0.1");
        rule.remote_port = sshd.port();
        rule.auto_start = false;
        const std::int64_t rule_id = controller->port_forwards().create_rule(rule);
        controller->tunnel_engine().start_tunnel(*controller->port_forwards().get_rule(rule_id));
        const bool tunnel_up = QTest::qWaitFor(
            [&] {
                const auto info = controller->tunnel_engine().get_tunnel_info(rule_id);
                return info && info->state == TunnelState::ACTIVE;
            },
            WAIT_MS);

        Host rdp_host;
        rdp_host.label = QStringLiteral("desktop");
        rdp_host.address = QStringLiteral("127.0.0.1");
        rdp_host.protocol = QStringLiteral("rdp");
        rdp_host.ssh_identity_id = identity;
        page->open_connection(controller->vault().hosts().create_host(rdp_host));
        client = client_pid(fake);

        // Collected here and asserted after run(): a failed ASSERT in this callback would leave
        // only the callback, and the signal that ends the loop would never be sent.
        opened = ssh_up && tunnel_up && client && port_accepts(tunnel_port);
        // Starting a running timer restarts it, so the 240 s allowed for the start-up give way to
        // 120 s for the quit.
        guard.start(120000);
        // As the session manager or `kill` would: no question is asked.
        ::kill(::getpid(), SIGTERM);
    });
    watch->start();

    const int status = startup.run();

    // Must come before the client's pid is used below: opened is true only if the pid was read.
    ASSERT_TRUE(opened);
    EXPECT_EQ(status, 0) << "99: the quit flow did not end in time";
    ApplicationController& controller = *startup.controller();
    EXPECT_FALSE(controller.database().is_open()) << "the clean-up closed the database";
    EXPECT_FALSE(controller.credential_store().is_unlocked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return process_gone(*client); }, WAIT_MS)) << "the RDP client is left";
    EXPECT_TRUE(fake.exists(QStringLiteral("terminated"))) << "the client was asked to end";
    EXPECT_FALSE(port_accepts(tunnel_port)) << "the tunnel still listens";

    // A second connection to the same database file, made after the controller closed its own, so
    // the rows read are those that reached the disk.
    Database reopened(controller.config().db_path());
    const std::vector<ConnectionRecord> rows = HistoryManager(reopened).list_connections();
    // One row for the SSH tab and one for the RDP client; the tunnel adds none.
    ASSERT_EQ(rows.size(), 2u);
    for (const ConnectionRecord& row : rows) {
        EXPECT_TRUE(row.disconnected_at.has_value()) << row.host_label.toStdString();
    }
    // The log is read back from its file, so lines still waiting to be written have to get there
    // first.
    flush_logging();
    const QByteArray log = test::read_local(controller.config().log_dir() + "/marivelt.log");
    EXPECT_TRUE(log.contains("Received SIGTERM: quitting")) << log.toStdString();
    EXPECT_TRUE(log.contains("Cleaning up resources")) << log.toStdString();
}

// Killed outright, the program runs no clean-up at all: the client still ends with it.
TEST(QuitOnSignal, AnRdpClientEndsWhenItsParentIsKilled) {
    test::FakeFreerdp fake;
    fake.script(QByteArray(), 0, true);
    const pid_t parent = ::fork();
    // The forked copy does nothing but replace itself with a new run of this program, since a
    // copied Qt application cannot be used further. The new run inherits the environment set in
    // main(). 127 is reached only if the exec fails.
    if (parent == 0) {
        ::execl(self_path.c_str(), self_path.c_str(), "--hold-rdp-client", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(parent, 0);
    // Read while the parent still runs, but asserted only after the parent is killed and waited
    // for, so a failure here leaves no parent behind.
    const std::optional<pid_t> client = client_pid(fake);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    ASSERT_TRUE(client.has_value()) << "the parent did not start the client";
    // The marker file tells a client that was asked to end from one that merely disappeared.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("terminated")); }, WAIT_MS))
        << "the client was not told that its parent ended";
    EXPECT_TRUE(QTest::qWaitFor([&] { return process_gone(*client); }, WAIT_MS));
}

int main(int argc, char** argv) {
    // Comes before the folders are made: the held process uses those its parent put into the
    // environment.
    if (argc > 1 && std::strcmp(argv[1], "--hold-rdp-client") == 0) return hold_rdp_client(argc, argv);
    char path[4096];
    // readlink() writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) self_path.assign(path, static_cast<std::size_t>(length));
    // Declared outside the block below, so the folder is removed only after the application object
    // is gone.
    QTemporaryDir dir;
    root = &dir;
    QDir().mkpath(dir.filePath("runtime"));
    // The XDG rules ask for a runtime folder that only its owner can enter.
    QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int status = 1;
    {
        MariveltApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
