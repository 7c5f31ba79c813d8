/*
 * Runs RDPConnection against a fake xfreerdp and checks the arguments, signals and messages that
 * come out; the last two tests start the installed client instead. A typical test scripts the
 * fake, builds a connection with make(), attaches signal spies, connects, and waits for
 * disconnected before it reads the files the fake left. The fake has to exist before the connect,
 * since it is found through PATH, and the spies have to be attached first, since connected is
 * emitted before connect_now returns. PATH, DISPLAY and HOME belong to the whole process, so tests
 * that change them put them back.
 */
#include "protocols/rdp/connection.h"

#include "protocols/rdp/rdp_test_support.h"
#include "support/refusing_port.h"
#include "support/xvfb_display.h"
#include "utils/logger.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <memory>

namespace marivelt {
namespace {

using test::connect_now;
using test::FakeFreerdp;

struct Settings {
    QString hostname = QStringLiteral("server");
    int port = 3389;
    QString domain;
    QString resolution = QStringLiteral("1920x1080");
    int color_depth = 32;
    bool audio = false;
    bool clipboard = true;
    bool smartcard = false;
    bool drives = false;
    QString drive_mapping;
    bool printers = false;
    bool multimon = false;
};

// Keeps the constructor's long positional list in one place. The bare false between printers and
// multimon is fixed, so no test using make() covers that argument being true.
std::unique_ptr<RDPConnection> make(const Settings& s, const QString& user = QStringLiteral("alice"),
                                    const QString& password = QStringLiteral("s3cret-pw")) {
    return std::make_unique<RDPConnection>(s.hostname, s.port, user, password, s.domain, s.resolution, s.color_depth,
                                           s.audio, s.clipboard, s.smartcard, s.drives, s.drive_mapping, s.printers,
                                           false, s.multimon);
}

// The order counts, because the lists are compared whole and cases edit them by index: 0 is /v, 1
// /u, 2 /from-stdin, 3 /bpp, 4 /title and 5 /cert. A new argument in the middle shifts the indexes
// used below.
QStringList base_args(const QString& target = QStringLiteral("server:3389"),
                      const QString& title = QStringLiteral("server")) {
    return {"/v:" + target, "/u:alice", "/from-stdin:force", "/bpp:32", "/title:Marivelt RDP - " + title, "/cert:tofu"};
}

TEST(RDPConnectionTest, CommandLineFollowsTheHostSettingsAndPasswordGoesToStandardInput) {
    struct Case {
        const char* name;
        Settings settings;
        QStringList expected;
    };
    const QString home = QDir::homePath();
    std::vector<Case> cases;
    cases.push_back({"defaults",
                     {},
                     base_args() << "/size:1920x1080"
                                 << "+clipboard"});
    {
        Settings s;
        // A port written in the host name wins over the port field: "server:3390" with port 3389
        // gives "/v:server:3390", and the title keeps only "server".
        s.hostname = "server:3390";
        cases.push_back({"port in host name", s,
                         base_args("server:3390") << "/size:1920x1080"
                                                  << "+clipboard"});
    }
    {
        Settings s;
        // "rdp" is not a number, so it stays part of the name; port 3391 is appended to it and the
        // title shows the whole "server:rdp".
        s.hostname = "server:rdp";
        s.port = 3391;
        cases.push_back({"non-numeric suffix kept", s,
                         base_args("server:rdp:3391", "server:rdp") << "/size:1920x1080"
                                                                    << "+clipboard"});
    }
    {
        Settings s;
        s.hostname = "::1";
        // The address and the port go apart: the client refuses "/v:[::1]:3389".
        QStringList e = base_args("[::1]", "::1");
        // Index 1 puts the port directly after "/v:[::1]"; the brackets are added for the argument
        // while the title shows the bare "::1".
        e.insert(1, "/port:3389");
        cases.push_back({"IPv6 literal", s,
                         e << "/size:1920x1080"
                           << "+clipboard"});
    }
    {
        Settings s;
        s.domain = "CORP";
        s.color_depth = 8;
        s.clipboard = false;
        s.resolution = "dynamic";
        QStringList e = base_args();
        // The insert at 2 moves "/bpp" from index 3 to 4, which is why the next line writes e[4].
        // A depth of 8 is raised to 15, and "dynamic" gives "/dynamic-resolution" in place of a
        // "/size" argument.
        e.insert(2, "/d:CORP");
        e[4] = "/bpp:15";
        cases.push_back({"domain, low depth, dynamic", s, e << "/dynamic-resolution"});
    }
    {
        Settings s;
        // A depth of 48 comes down to 32. The capital X in "1024X768" is not taken as a separator,
        // so no "/size" is passed at all.
        s.color_depth = 48;
        s.resolution = "1024X768";
        QStringList e = base_args();
        e[3] = "/bpp:32";
        cases.push_back({"no lower-case x gives no size", s, e << "+clipboard"});
    }
    {
        Settings s;
        s.color_depth = 24;
        // With drives on and drive_mapping empty, the home folder is shared under the name Home.
        s.multimon = s.audio = s.smartcard = s.printers = s.drives = true;
        QStringList e = base_args();
        e[3] = "/bpp:24";
        cases.push_back({"every redirection", s,
                         e << "/size:1920x1080"
                           << "/multimon"
                           << "+clipboard"
                           << "/sound:sys:default"
                           << "/smartcard"
                           << "/printer"
                           << "/drive:Home," + home});
    }
    {
        Settings s;
        s.drives = true;
        // Splitting at the semicolons and trimming gives a blank piece, "/" and "/srv/data/". The
        // blank one is dropped, "/" has no folder name and becomes Drive1, and "/srv/data/" is
        // named data while its path keeps the closing slash.
        s.drive_mapping = " ; / ;/srv/data/ ";
        cases.push_back({"drive mapping", s,
                         base_args() << "/size:1920x1080"
                                     << "+clipboard"
                                     << "/drive:Drive1,/"
                                     << "/drive:data,/srv/data/"});
    }
    {
        Settings s;
        s.drive_mapping = "/srv";
        cases.push_back({"drives disabled", s,
                         base_args() << "/size:1920x1080"
                                     << "+clipboard"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFreerdp fake;
        auto connection = make(c.settings);
        QSignalSpy gone(connection.get(), &RDPConnection::disconnected);
        ASSERT_FALSE(connect_now(*connection));
        ASSERT_TRUE(gone.wait(10000));
        EXPECT_EQ(fake.args(), c.expected);
        EXPECT_EQ(connection->build_args(), c.expected);
        // The newline ends the password line the client reads. Arguments and environment are
        // checked too, because other processes on the machine may be able to read them.
        EXPECT_EQ(fake.read("stdin"), QByteArray("s3cret-pw\n"));
        EXPECT_FALSE(fake.read("args").contains("s3cret-pw"));
        EXPECT_FALSE(fake.read("env").contains("s3cret-pw"));
    }
}

TEST(RDPConnectionTest, ConnectEmitsTitleAndConnectedThenExitZeroOnlyDisconnects) {
    FakeFreerdp fake;
    fake.script("[09:00:00:000] [1:2] [INFO][com.freerdp.client.x11] - Logon\n", 0);
    auto connection = make({});
    QSignalSpy titles(connection.get(), &RDPConnection::title_changed);
    QSignalSpy up(connection.get(), &RDPConnection::connected);
    QSignalSpy errors(connection.get(), &RDPConnection::error);
    QSignalSpy gone(connection.get(), &RDPConnection::disconnected);
    ASSERT_FALSE(connect_now(*connection));
    EXPECT_EQ(up.count(), 1);
    ASSERT_EQ(titles.count(), 1);
    EXPECT_EQ(titles[0][0].toString(), "RDP: server");
    EXPECT_TRUE(connection->is_connected());
    EXPECT_TRUE(connection->pid().has_value());
    ASSERT_TRUE(gone.wait(10000));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(connection->is_connected());
    EXPECT_FALSE(connection->pid().has_value());
    // A close after the client has ended must not report the end a second time.
    connection->close();
    EXPECT_EQ(gone.count(), 1);
}

// error and disconnected write into one list, so the comparison checks their order as well as
// their text.
TEST(RDPConnectionTest, NonZeroExitReportsTheMappedOutputBeforeDisconnected) {
    struct Case {
        const char* name;
        QByteArray output;
        int exit_code;
        QStringList errors;
    };
    // Empty output with exit code 131 gives no error signal, just disconnected. In the last case
    // the text holds "tls" and "Certificate", yet the refused argument must decide the message and
    // not those words.
    const std::vector<Case> cases = {
        {"logon failure",
         "[ERROR][com.freerdp.core] - nla_recv_pdu:freerdp_set_last_error_ex ERRCONNECT_LOGON_FAILURE [0x00020014]\n",
         134,
         {"Login failed — invalid username or password."}},
        {"empty output", "", 131, {}},
        // The client quotes a refused argument and then prints its whole usage text.
        {"refused argument",
         "[ERROR][com.winpr.commandline] - Failed at index 9 [/sec:tls]: Unexpected keyword\n\nFreeRDP - A Free "
         "Remote Desktop Protocol Implementation\n    /cert:[deny,ignore] Certificate accept options\n",
         23,
         {"FreeRDP rejected a command-line option — check the installed FreeRDP version."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFreerdp fake;
        fake.script(c.output, c.exit_code);
        auto connection = make({});
        QStringList order;
        QObject::connect(connection.get(), &RDPConnection::error, [&](const QString& m) { order << m; });
        QObject::connect(connection.get(), &RDPConnection::disconnected, [&] { order << "<disconnected>"; });
        QSignalSpy gone(connection.get(), &RDPConnection::disconnected);
        ASSERT_FALSE(connect_now(*connection));
        ASSERT_TRUE(gone.wait(10000));
        EXPECT_EQ(order, QStringList(c.errors) << "<disconnected>");
    }
}

// The client runs before its own connection is made: the session counts once the client says that it
// shows the desktop, which it writes to a terminal so that the line is not held back in its buffer.
TEST(RDPConnectionTest, TheSessionIsEstablishedWhenTheClientShowsTheDesktop) {
    FakeFreerdp fake;
    // The third argument keeps the fake running after its output, here none, so the test decides
    // when the desktop line arrives.
    fake.script("", 0, true);
    auto connection = make({});
    QSignalSpy established(connection.get(), &RDPConnection::established);
    ASSERT_FALSE(connect_now(*connection));
    EXPECT_TRUE(connection->is_connected());
    EXPECT_FALSE(connection->is_established()) << "the client only started";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.exists(QStringLiteral("stdin")); }, 10000));
    EXPECT_TRUE(fake.exists(QStringLiteral("stdout_is_terminal")));
    // The desktop line is logged at INFO, so a stricter log level would keep it from being
    // written. The newlines around the text make it match a whole line of the environment.
    EXPECT_TRUE(fake.read(QStringLiteral("env")).contains("\nWLOG_LEVEL=INFO\n"));

    // The warning comes first in the same write, so the desktop line must be found behind other
    // output.
    fake.say_later(QByteArray("[09:00:00:500] [1:2] [WARN][com.freerdp.crypto] - CN = vm\n") +
                   FakeFreerdp::desktop_line);
    ASSERT_TRUE(established.wait(10000));
    EXPECT_TRUE(connection->is_established());
    EXPECT_TRUE(connection->desktop_shown());
    connection->close();
    EXPECT_FALSE(connection->is_established());
    EXPECT_EQ(established.count(), 1);
}

// What the user reads when the client ends with an error: a connect that never showed the desktop
// could not connect; a session that had shown it was lost, whatever the client calls the loss.
TEST(RDPConnectionTest, AnEndAfterTheDesktopSaysTheSessionWasLost) {
    const QByteArray transport_failed =
        "[09:00:09:000] [1:2] [ERROR][com.freerdp.core] - transport_read_layer:freerdp_set_last_error_ex "
        "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]\n";
    const QByteArray desktop(FakeFreerdp::desktop_line);
    const QString could_not_connect =
        "Could not connect — no RDP service answered on this host and port, or it closed the connection.";
    const QString lost = "The RDP session was lost — the server closed the connection or stopped answering.";
    struct Case {
        const char* name;
        QByteArray output;
        int exit_code;
        QString message;
        bool desktop_shown;
    };
    // The first two cases carry the same transport error and differ in the desktop line before it:
    // without it the message is could_not_connect, with it lost. A server that ends the session by
    // itself keeps its own message even after the desktop; the unmapped freerdp_check_fds() error
    // becomes lost.
    const std::vector<Case> cases = {
        {"no service answered", transport_failed, 147, could_not_connect, false},
        {"the server went away", desktop + transport_failed, 131, lost, true},
        {"the server ended the session", desktop + "[ERROR][com.freerdp.core] - the server disconnected us\n", 1,
         "Server closed the connection.", true},
        {"an error of its own", desktop + "[ERROR][com.freerdp.core] - freerdp_check_fds() failed\n", 131, lost, true},
        {"a login refused", "[ERROR][com.freerdp.core] - ERRCONNECT_LOGON_FAILURE [0x00020014]\n", 134,
         "Login failed — invalid username or password.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFreerdp fake;
        fake.script(c.output, c.exit_code);
        auto connection = make({});
        QSignalSpy errors(connection.get(), &RDPConnection::error);
        QSignalSpy gone(connection.get(), &RDPConnection::disconnected);
        ASSERT_FALSE(connect_now(*connection));
        ASSERT_TRUE(gone.wait(10000));
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors[0][0].toString(), c.message);
        // desktop_shown() still tells after the end whether the desktop had appeared, while
        // is_established() is false once the client is gone.
        EXPECT_EQ(connection->desktop_shown(), c.desktop_shown);
        EXPECT_FALSE(connection->is_established());
    }
}

TEST(RDPConnectionTest, OutputTailKeepsTheLastCharacters) {
    FakeFreerdp fake;
    QByteArray output;
    // The letters repeat in a fixed order, so a tail that starts or ends one character off does
    // not compare equal. There is no newline, so the limit counts characters and not lines.
    for (int i = 0; i < 10000; ++i) output.append(char('a' + i % 26));
    fake.script(output, 0);
    auto connection = make({});
    QSignalSpy gone(connection.get(), &RDPConnection::disconnected);
    ASSERT_FALSE(connect_now(*connection));
    ASSERT_TRUE(gone.wait(10000));
    EXPECT_EQ(connection->output_tail(), QString::fromLatin1(output.right(RDPConnection::kOutputTailLimit)));
}

TEST(RDPConnectionTest, CloseOfARunningClientTerminatesItWithOneDisconnectedAndNoError) {
    FakeFreerdp fake;
    // Error text and a non-zero exit code would count as a failure if the client ended by itself;
    // after close() they must not.
    fake.script("[ERROR][com.freerdp.core] - something tls went wrong\n", 3, true);
    auto connection = make({});
    QSignalSpy errors(connection.get(), &RDPConnection::error);
    QSignalSpy gone(connection.get(), &RDPConnection::disconnected);
    ASSERT_FALSE(connect_now(*connection));
    QTRY_VERIFY_WITH_TIMEOUT(fake.exists("stdin"), 10000);
    connection->close();
    // No wait precedes this check, so disconnected has to be emitted inside close(). The second
    // close() below must add none.
    EXPECT_EQ(gone.count(), 1);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(connection->is_connected());
    EXPECT_FALSE(connection->pid().has_value());
    connection->close();
    EXPECT_EQ(gone.count(), 1);
    // The client ends after the close has returned.
    QTRY_VERIFY_WITH_TIMEOUT(fake.exists("terminated"), 10000);
    EXPECT_EQ(errors.count(), 0);
}

TEST(RDPConnectionTest, CloseOfAClientThatIgnoresTheRequestReturnsAtOnceAndTheClientIsKilledLater) {
    FakeFreerdp fake;
    fake.script(QByteArray(), 0, true);
    fake.write("ignore_term", "1");
    auto connection = make({});
    QSignalSpy gone(connection.get(), &RDPConnection::disconnected);
    ASSERT_FALSE(connect_now(*connection));
    QTRY_VERIFY_WITH_TIMEOUT(fake.exists("stdin"), 10000);
    const pid_t pid = fake.read("pid").trimmed().toInt();
    // A missing pid file would read as 0, and kill(0, 0) succeeds because it addresses the test's
    // own process group, so the checks below would say nothing about the client. Signal 0 only
    // asks whether the process exists.
    ASSERT_GT(pid, 1);
    connection->close();
    EXPECT_EQ(gone.count(), 1);
    EXPECT_FALSE(connection->is_connected());
    // The close did not wait for the client: it still runs, having ignored the request.
    EXPECT_EQ(::kill(pid, 0), 0) << "the close waited for the client to end";
    // The connection goes while its client still runs, so ending the client must not depend on
    // this object. A dead child still answers kill until it is collected, so the wait below needs
    // that too.
    connection.reset();
    // Killed once the grace periods are over, with nobody waiting for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(pid, 0) != 0; }, 20000));
    EXPECT_FALSE(fake.exists("terminated"));
    EXPECT_EQ(gone.count(), 1);
}

// Failures known before a start come back twice, as the exception that connect_now turns into its
// result and as one error signal with the same text.
TEST(RDPConnectionTest, MissingCredentialsOrClientFailBeforeAnyProcess) {
    struct Case {
        const char* name;
        QString user;
        QString password;
        bool client_on_path;
        std::string message;
    };
    // The first case lacks the client as well as the user, and still names the user: credentials
    // are checked before the program is looked for.
    const std::vector<Case> cases = {
        {"no user", "", "pw", false, "Username is missing — provide RDP login credentials."},
        {"no password", "alice", "", true, "Password is missing — provide RDP login password."},
        {"no client", "alice", "pw", false,
         "FreeRDP not found. Install it (Windows: choco install freerdp; Linux: apt install freerdp2-x11) and ensure "
         "it is on PATH."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFreerdp fake;
        QTemporaryDir empty;
        // An empty folder as the whole PATH hides the fake and an installed client too. The fake's
        // destructor restores the earlier PATH at the end of the case.
        if (!c.client_on_path) qputenv("PATH", empty.path().toUtf8());
        auto connection = make({}, c.user, c.password);
        QSignalSpy errors(connection.get(), &RDPConnection::error);
        QSignalSpy up(connection.get(), &RDPConnection::connected);
        EXPECT_EQ(connect_now(*connection), c.message);
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors[0][0].toString().toStdString(), c.message);
        EXPECT_EQ(up.count(), 0);
        EXPECT_FALSE(connection->is_connected());
        EXPECT_FALSE(fake.exists("args"));
        connection->close();
    }
}

TEST(RDPConnectionTest, FriendlyErrorMapsFailureTexts) {
    // Texts can match more than one rule, so precedence matters: the first holds both TLS and
    // LOGON FAILURE and must give the login message, and a failed host key check beats the TLS
    // error that follows it. Text that matches none is shown trimmed, without the prompt and log
    // prefixes; a line with just one bracket keeps it. Blank text gives a general message.
    const std::vector<std::pair<QString, QString>> cases = {
        {"TLS handshake then LOGON FAILURE", "Login failed — invalid username or password."},
        {"CredSSP: oops", "CredSSP error — the server requires Network Level Authentication (NLA)."},
        {"connect: Connection refused", "Connection refused — RDP service is not listening on this port."},
        {"name or service not known", "Could not resolve hostname — check the address."},
        {"the server disconnected", "Server closed the connection."},
        {"  something odd  \n", "something odd"},
        {" \n\t", "RDP connection failed."},
        {"[ERROR][com.freerdp.core] - transport_write:freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED",
         "Could not connect — no RDP service answered on this host and port, or it closed the connection."},
        {"[ERROR][com.freerdp.crypto] - Host key verification failed.\n[ERROR][com.freerdp.core] - "
         "ERRCONNECT_TLS_CONNECT_FAILED [0x00020008]",
         "Server certificate has changed since the last connection — connection refused. Ask the server's "
         "administrator whether the change is expected; Reconnect shows the new certificate."},
        {"ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED [0x0002000C]", "RDP protocol negotiation error with the server."},
        {"[03:54:43:598] [1027:1027] [ERROR][com.freerdp.client.x11] - failed to open display: \n"
         "[03:54:43:598] [1027:1027] [ERROR][com.freerdp.client.x11] - Please check that the $DISPLAY environment "
         "variable is properly set.\n",
         "FreeRDP cannot open its window — no graphical display is reachable (check that DISPLAY is set)."},
        {"Password: [10:01:02:003] [41:42] [ERROR][com.freerdp.core] - something unforeseen\n"
         "[10:01:02:004] [41:42] [ERROR][com.freerdp.core.peer] - and its consequence \n",
         "something unforeseen\nand its consequence"},
        {"[ERROR] a line with one bracket only - kept", "[ERROR] a line with one bracket only - kept"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(RDPConnection::friendly_error(text), message) << text.toStdString();
}

TEST(RDPConnectionTest, FailureTextIgnoresWarningsUsageTextAndOurOwnArguments) {
    const QString output =
        "Password: [09:39:03:054] [1:2] [WARN][com.freerdp.crypto] - Certificate verification failure "
        "'self-signed certificate (18)' at stack position 0\n"
        "[09:39:04:164] [1:2] [ERROR][com.freerdp.core] - freerdp_post_connect failed\n";
    // The warning mentions a certificate but is not why the client failed; the ERROR line is. If
    // the warning got through, the message could blame the certificate.
    EXPECT_EQ(RDPConnection::friendly_error(RDPConnection::failure_text(output, {})).contains("certificate"), false);
    // The title carries the host's name, which can hold any word, so "tls" here says nothing about
    // the failure.
    const QString echoed = "[ERROR][com.freerdp.client.common.cmdline] - unknown value: /title:My tls box\n";
    EXPECT_FALSE(RDPConnection::failure_text(echoed, {"/title:My tls box"}).contains("tls"));
}

TEST(RDPConnectionTest, DebugLogNeverHoldsThePassword) {
    QTemporaryDir logs;
    setup_logging(logs.path(), LogLevel::Debug);
    {
        // The inner block ends the connection before the log is flushed, so what it logs while it
        // is destroyed is read too.
        FakeFreerdp fake;
        fake.script("Password: \n", 1);
        auto connection = make({});
        QSignalSpy gone(connection.get(), &RDPConnection::disconnected);
        ASSERT_FALSE(connect_now(*connection));
        ASSERT_TRUE(gone.wait(10000));
    }
    flush_logging();
    QFile file(log_file_path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // This line proves that the arguments reached the log; without it the check for the password
    // would pass on an empty file.
    EXPECT_TRUE(text.contains("FreeRDP args: /v:server:3389"));
    EXPECT_FALSE(text.contains("s3cret-pw"));
    setup_logging(logs.path(), LogLevel::Warning);
}

// The installed client without any display to open its window on.
TEST(RDPConnectionTest, RealClientWithoutADisplaySaysSo) {
    if (QStandardPaths::findExecutable("xfreerdp").isEmpty()) GTEST_SKIP() << "xfreerdp not installed";
    const test::RefusingPort refusing;
    QTemporaryDir home;
    // A variable that was unset reads as a null array and one that was set but empty does not; the
    // restore below uses this to leave DISPLAY unset if it was.
    const QByteArray old_display = qgetenv("DISPLAY"), old_home = qgetenv("HOME");
    qunsetenv("DISPLAY");
    qputenv("HOME", home.path().toUtf8());
    {
        // The connection lives in an inner block so that it is gone before the environment is put
        // back.
        RDPConnection connection("127.0.0.1", refusing.port(), QStringLiteral("alice"), QStringLiteral("pw"));
        QSignalSpy errors(&connection, &RDPConnection::error);
        QSignalSpy gone(&connection, &RDPConnection::disconnected);
        ASSERT_FALSE(connect_now(connection));
        ASSERT_TRUE(gone.wait(30000));
        ASSERT_EQ(errors.count(), 1) << connection.output_tail().toStdString();
        EXPECT_EQ(errors[0][0].toString(),
                  "FreeRDP cannot open its window — no graphical display is reachable (check that DISPLAY is set).")
            << connection.output_tail().toStdString();
    }
    if (!old_display.isNull()) qputenv("DISPLAY", old_display);
    qputenv("HOME", old_home);
}

// The installed client against a closed port on 127.0.0.1, on an Xvfb display of our own.
TEST(RDPConnectionTest, RealClientAgainstAClosedPortGivesAReadableMessage) {
    if (QStandardPaths::findExecutable("xfreerdp").isEmpty() || QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "xfreerdp or Xvfb not installed";
    test::XvfbDisplay xvfb(800, 600);
    QString xvfb_failure;
    if (!xvfb.start(&xvfb_failure)) GTEST_SKIP() << "Xvfb could not start: " << xvfb_failure.toStdString();

    const test::RefusingPort refusing;
    const int port = refusing.port();

    QTemporaryDir home;
    const QByteArray old_display = qgetenv("DISPLAY"), old_home = qgetenv("HOME");
    // With a display that works, the client gets past opening its window and fails on the refused
    // port instead, which is what sets this test apart from the one above.
    qputenv("DISPLAY", xvfb.name().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    {
        RDPConnection connection("127.0.0.1", port, QStringLiteral("alice"), QStringLiteral("pw"));
        QSignalSpy errors(&connection, &RDPConnection::error);
        QSignalSpy gone(&connection, &RDPConnection::disconnected);
        ASSERT_FALSE(connect_now(connection));
        ASSERT_TRUE(gone.wait(30000));
        ASSERT_EQ(errors.count(), 1) << connection.output_tail().toStdString();
        EXPECT_EQ(errors[0][0].toString(),
                  "Could not connect — no RDP service answered on this host and port, or it closed the connection.")
            << connection.output_tail().toStdString();
    }
    qputenv("DISPLAY", old_display);
    qputenv("HOME", old_home);
}

}  // namespace
}  // namespace marivelt
