
/*
 * Connects to real sshd servers and checks the life of a connection: host key, login, cipher,
 * shell, channels, forwards, keep-alives and the ways it can end. Most tests fill in `Parameters`,
 * wait for the connect, whose error text is empty on success, and then use the shell through the
 * connection or open channels on its transport. A relay between client and server breaks the TCP
 * link on demand. A lost link must reach every open channel as one and the same error, while a
 * close on our own side ends them quietly.
 */
#include "protocols/ssh/connection.h"

#include "protocols/ssh/cipher_order.h"
#include "protocols/ssh/held_output_check.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_test_support.h"
#include "protocols/ssh/ssh_transport.h"
#include "support/cutting_relay.h"
#include "support/key_tools.h"
#include "support/sshd_suite.h"
#include "support/tcp_peers.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace marivelt {
namespace {

using test::ShellRecorder;
using test::SshdFixture;

class SSHConnectionTest : public test::SshdSuite {
protected:
    // The fixture has a password only when it can set one up, so an empty one means that the
    // password tests have to be skipped.
    bool has_password() const { return !sshd->password().isEmpty(); }

    // A member of the fixture, so it outlives the connections, which are locals of the test bodies
    // and use it until they are destroyed.
    WorkerPool workers;
};

// What the host key callback was told. The test fills it by position, so the fields must stay in
// the order of the callback's arguments.
struct SeenKey {
    QString hostname;
    int port = 0;
    QString key_type;
    QString fingerprint;
};

TEST_F(SSHConnectionTest, AcceptingCallbackSeesTheSplitHostAndTheServerKey) {
    SeenKey seen;
    auto parameters = test::key_parameters(*sshd, false);
    // The port stands in the host name while the separate field says 22. The one in the name has
    // to win, and the callback has to see the two already split.
    parameters.hostname = QStringLiteral("127.0.0.1:%1").arg(sshd->port());
    parameters.port = 22;
    parameters.host_key_callback =
        HostKeyVerifyCallback([&](const QString& h, int p, const QString& t, const QString& f) {
            seen = {h, p, t, f};
            return true;
        });
    SSHConnection connection(parameters, workers);
    // Attached before the connect starts, since a signal sent earlier than that would not be
    // counted.
    QSignalSpy connected(&connection, &SSHConnection::connected);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    EXPECT_EQ(connected.count(), 1);
    EXPECT_TRUE(connection.is_connected());
    ASSERT_NE(connection.transport(), nullptr);
    EXPECT_EQ(connection.hostname(), "127.0.0.1");
    EXPECT_EQ(connection.port(), sshd->port());
    EXPECT_EQ(seen.hostname, "127.0.0.1");
    EXPECT_EQ(seen.port, sshd->port());
    EXPECT_TRUE(seen.key_type == "ssh-ed25519" || seen.key_type.startsWith("ecdsa-sha2-")) << qPrintable(seen.key_type);
    EXPECT_EQ(seen.fingerprint.size(), 50);
    // Compares with the fingerprints the fixture knows for its own keys, so a well-formed
    // fingerprint of some other key would not pass.
    EXPECT_TRUE(sshd->host_key_fingerprints().contains(seen.fingerprint)) << qPrintable(seen.fingerprint);
    connection.close();
    EXPECT_FALSE(connection.is_connected());
    EXPECT_EQ(connection.transport(), nullptr);
}

// A log line must mean something: an ordinary connect, shell and close leave no warning in the log.
TEST_F(SSHConnectionTest, AnOrdinaryConnectLogsNoWarning) {
    // Kept to the end of the process: later tests of this binary go on writing into it.
    static QTemporaryDir logs;
    setup_logging(logs.path(), LogLevel::Debug);
    auto parameters = test::key_parameters(*sshd, true);
    parameters.host_key_callback = test::accept_all_keys();
    {
        // The inner block destroys the connection before the log is read, so lines written during
        // its destruction are examined too.
        SSHConnection connection(parameters, workers);
        ASSERT_EQ(test::connect_and_wait(connection), QString());
        connection.close();
    }
    // Lines may still be waiting to be written. Without the flush, a late warning could be missing
    // from the file and go unnoticed.
    flush_logging();
    QFile file(logs.filePath("marivelt.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // The level names are padded to eight characters inside the brackets, so the spaces are
        // part of the match.
        EXPECT_FALSE(line.contains(QStringLiteral("[WARNING ]")) || line.contains(QStringLiteral("[ERROR   ]")))
            << line.toStdString();
    }
}

// Having no callback must count as a refusal: with nobody to ask, the key is not accepted, and
// both cases end with the same text.
TEST_F(SSHConnectionTest, RefusedOrMissingCallbackFailsWithTheRejectionText) {
    for (bool with_callback : {true, false}) {
        auto parameters = test::key_parameters(*sshd);
        parameters.hostname = QStringLiteral("127.0.0.1:%1").arg(sshd->port());
        if (with_callback) {
            parameters.host_key_callback =
                HostKeyVerifyCallback([](const QString&, int, const QString&, const QString&) { return false; });
        } else {
            parameters.host_key_callback.reset();
        }
        SSHConnection connection(parameters, workers);
        QSignalSpy errors(&connection, &SSHConnection::error);
        const QString expected = QStringLiteral("Host key verification rejected for 127.0.0.1:%1").arg(sshd->port());
        EXPECT_EQ(test::connect_and_wait(connection), expected);
        // The failure is given twice, as the error of the awaited connect and as one signal, and
        // the two texts must agree.
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors[0][0].toString(), expected);
        EXPECT_FALSE(connection.is_connected());
        EXPECT_EQ(connection.transport(), nullptr);
    }
}

TEST_F(SSHConnectionTest, HostNameSplitting) {
    struct Case {
        QString given;
        int port;
        QString host;
        int expected_port;
    };
    // A port is split off only after a single colon followed by digits, or after a bracketed
    // address: "server:2222" gives 2222, "[::1]:2222" gives ::1 and 2222. With "fe80::1:22" the
    // last part may belong to the address, so the name stays whole and the given port counts.
    const Case cases[] = {
        {"server:2222", 22, "server", 2222},  {"server:ssh", 22, "server:ssh", 22},
        {"server", 2200, "server", 2200},     {"::1", 22, "::1", 22},
        {"fe80::1:22", 22, "fe80::1:22", 22}, {"[::1]:2222", 22, "::1", 2222},
        {"server:", 22, "server:", 22},
    };
    for (const Case& c : cases) {
        SSHConnection::Parameters parameters;
        parameters.hostname = c.given;
        parameters.port = c.port;
        // The constructor does the splitting, so nothing has to listen at these addresses.
        SSHConnection connection(parameters, workers);
        EXPECT_EQ(connection.hostname(), c.host) << qPrintable(c.given);
        EXPECT_EQ(connection.port(), c.expected_port) << qPrintable(c.given);
    }
}

TEST_F(SSHConnectionTest, LoginMethods) {
    if (!has_password()) GTEST_SKIP() << "password logins need the fixture run as root";
    // The user's default key files: a directory holding the authorised key as id_ed25519.
    const QString key_dir = sshd->dir() + "/default-keys";
    QDir().mkpath(key_dir);
    QFile::copy(sshd->client_key_path(), key_dir + "/id_ed25519");

    // The refusal says in a sentence whose login it was and what the server did not take.
    const QString refused = QStringLiteral("Login as %1 refused: ").arg(sshd->user());
    struct Case {
        const char* name;
        // Changes the ordinary password parameters into those of the case, so each entry states
        // only what is different about it.
        std::function<void(SSHConnection::Parameters&)> adjust;
        QString failure;  // empty: it logs in
    };
    const Case cases[] = {
        {"password", [](auto&) {}, {}},
        {"key object", [&](auto& p) { p = test::key_parameters(*sshd); }, {}},
        {"default key file",
         [&](auto& p) {
             p.password.reset();
             p.key_directory = key_dir;
         },
         {}},
        {"wrong password", [](auto& p) { p.password = QStringLiteral("wrong"); },
         refused + "the server did not accept the password."},
        {"wrong password and a key of another account",
         [&](auto& p) {
             p.password = QStringLiteral("wrong");
             p.pkey = test::load_key(sshd->dir() + "/other-key");
         },
         refused + "the server did not accept the key or the password."},
        {"empty password is not offered", [](auto& p) { p.password = QString(); },
         refused + "the server wants a key or a password, and none was given."},
    };
    // Made after the table but before the loop. That is early enough, as the case that loads this
    // key does so only when its `adjust` runs.
    testing::run_tool_ok("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", sshd->dir() + "/other-key"});
    for (const Case& c : cases) {
        // Fresh parameters for each case, holding the right password, so a change made by one case
        // cannot leak into the next.
        auto parameters = test::password_parameters(*sshd, false);
        c.adjust(parameters);
        SSHConnection connection(parameters, workers);
        const QString failure = test::connect_and_wait(connection);
        EXPECT_EQ(failure, c.failure) << c.name;
        EXPECT_EQ(connection.is_connected(), c.failure.isEmpty()) << c.name;
        // Tells a refused login from other failures, such as an unreachable server. It must stay
        // false after a successful login.
        EXPECT_EQ(connection.login_refused(), !c.failure.isEmpty()) << c.name;
    }
}

// An agent holding many keys of other accounts would use up the server's attempts before the
// stored password had its turn.
TEST_F(SSHConnectionTest, AnAgentFullOfOtherKeysLeavesTheStoredPasswordItsTurn) {
    if (!has_password()) GTEST_SKIP() << "password logins need the fixture run as root";
    if (QStandardPaths::findExecutable("ssh-agent").isEmpty()) GTEST_SKIP() << "ssh-agent not installed";
    QTemporaryDir dir;
    const QString socket = dir.filePath("agent.sock");
    QProcess agent;
    // With -D the agent stays in the foreground, so `agent` is the real process and can be killed
    // at the end. -a fixes the socket's path, which is what the wait below looks for.
    agent.start("ssh-agent", {"-D", "-a", socket});
    ASSERT_TRUE(agent.waitForStarted(10000));
    // The result is only stored for now and is checked once `restore` exists, so that a failed
    // wait still stops the agent.
    const bool listening = QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000);
    // Puts the environment back and stops the agent however the test ends, also by a failed
    // ASSERT. The variable belongs to the whole process, and later tests would otherwise look for
    // an agent that is gone.
    struct Restore {
        QByteArray old = qgetenv("SSH_AUTH_SOCK");
        QProcess& agent;
        ~Restore() {
            // An empty old value is treated as an unset variable, so the variable is removed and
            // not set to an empty string.
            if (old.isEmpty()) {
                qunsetenv("SSH_AUTH_SOCK");
            } else {
                qputenv("SSH_AUTH_SOCK", old);
            }
            agent.kill();
            agent.waitForFinished(5000);
        }
    } restore{qgetenv("SSH_AUTH_SOCK"), agent};
    ASSERT_TRUE(listening);
    // Has to come before the `ssh-add` calls and the connect, which find the agent through this
    // variable.
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
    // More keys than the server's six attempts.
    for (int i = 0; i < 8; ++i) {
        const QString key = dir.filePath(QStringLiteral("key%1").arg(i));
        testing::run_tool_ok("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key});
        testing::run_tool_ok("ssh-add", {"-q", key});
    }
    auto parameters = test::password_parameters(*sshd, false);
    parameters.agent_forwarding = true;
    SSHConnection connection(parameters, workers);
    EXPECT_EQ(test::connect_and_wait(connection), QString());
    EXPECT_TRUE(connection.is_connected());
}

// The cipher a server's log says it agreed on for its replies, empty until the line is there.
QString agreed_cipher(const SshdFixture& server) {
    const QByteArray marker = "kex: server->client cipher: ";
    const QByteArray log = server.server_log();
    const qsizetype at = log.indexOf(marker);
    if (at < 0) return {};
    const qsizetype begin = at + marker.size();
    // Takes the word after the marker up to the next space: from "cipher: aes256-ctr MAC: ..." it
    // gives "aes256-ctr".
    return QString::fromLatin1(log.mid(begin, log.indexOf(' ', begin) - begin));
}

// Where the processor has AES instructions AES-GCM is agreed on with a server that offers it, and a
// server limited to any one of the library's default ciphers is still reached.
TEST_F(SSHConnectionTest, TheFastestCipherIsAgreedOnAndEveryDefaultOneStillConnects) {
    const char* preferred = preferred_ciphers();
    // The preference is a comma-separated list and its first name should win. Without a preference
    // the pointer is null and the library's own first choice is expected.
    const QString first =
        preferred ? QString::fromLatin1(preferred).section(',', 0, 0) : QStringLiteral("chacha20-poly1305@openssh.com");
    // An empty `server_ciphers` leaves the server at its defaults, where the client's order
    // decides. The other entries allow one cipher each, so that one has to be agreed on.
    const struct {
        QString server_ciphers;
        QString agreed;
    } cases[] = {
        {{}, first},
        {"chacha20-poly1305@openssh.com", "chacha20-poly1305@openssh.com"},
        {"aes256-gcm@openssh.com", "aes256-gcm@openssh.com"},
        {"aes128-gcm@openssh.com", "aes128-gcm@openssh.com"},
        {"aes256-ctr", "aes256-ctr"},
        {"aes192-ctr", "aes192-ctr"},
        {"aes128-ctr", "aes128-ctr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.server_ciphers.isEmpty() ? QStringLiteral("server defaults") : c.server_ciphers));
        SshdFixture::Options options;
        // At this level sshd writes the line about the agreed cipher that `agreed_cipher` searches
        // for.
        options.extra_config << "LogLevel DEBUG1";
        if (!c.server_ciphers.isEmpty()) options.extra_config << "Ciphers " + c.server_ciphers;
        // A new server for each case also means a new log. The search takes the first match, which
        // in a shared log would be the line of an earlier case.
        SshdFixture server(options);
        if (!server.start()) GTEST_SKIP() << qPrintable(server.error());
        SSHConnection connection(test::key_parameters(server, false), workers);
        ASSERT_EQ(test::connect_and_wait(connection), QString());
        // The log is written by another process and can lag behind the finished connect, so the
        // line is waited for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !agreed_cipher(server).isEmpty(); }, 10000));
        EXPECT_EQ(agreed_cipher(server), c.agreed);
        connection.close();
    }
}

// The same password parameters as for an ordinary login, but this server only asks questions. The
// connection has to answer them with the password by itself.
TEST_F(SSHConnectionTest, PasswordFallsBackToKeyboardInteractive) {
    if (!has_password()) GTEST_SKIP() << "password logins need the fixture run as root";
    SshdFixture::Options options;
    options.keyboard_interactive_only = true;
    SshdFixture pam_server(options);
    if (!pam_server.start()) GTEST_SKIP() << qPrintable(pam_server.error());
    SSHConnection connection(test::password_parameters(pam_server, false), workers);
    EXPECT_EQ(test::connect_and_wait(connection), QString());
    EXPECT_TRUE(connection.is_connected());
}

TEST_F(SSHConnectionTest, ShellOutputArrivesWholeBeforeDisconnected) {
    SSHConnection connection(test::key_parameters(*sshd), workers);
    // Attached before the connect, so the first output of the shell is recorded as well.
    ShellRecorder recorder(connection);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    // `exec` replaces the shell, so the channel ends by itself as soon as `seq` is done, right
    // behind the last of its output.
    connection.send("exec seq 1 200000\n");
    ASSERT_TRUE(recorder.wait_for_end());
    QByteArray expected;
    // The pseudo-terminal turns each line end into "\r\n". All 200000 lines together come to
    // 1488895 bytes.
    for (int i = 1; i <= 200000; ++i) expected += QByteArray::number(i) + "\r\n";
    // The prompt and the echoed command come first, so the start of the numbers has to be searched
    // for. From there on the comparison is exact and would show a lost byte as well as a surplus
    // one.
    const qsizetype at = recorder.output.indexOf("1\r\n2\r\n3\r\n");
    ASSERT_GE(at, 0);
    EXPECT_EQ(recorder.output.mid(at), expected);
    EXPECT_FALSE(connection.is_connected());
    EXPECT_EQ(connection.transport(), nullptr);  // the connection is really gone
    // Coalesced: far fewer deliveries than the 64 KiB packets the server sent.
    EXPECT_LT(recorder.chunks, expected.size() / 16384);
    // The connection has already ended from the server's side, so both calls find nothing left to
    // close and must do no harm.
    connection.close();
    connection.close();
}

TEST_F(SSHConnectionTest, HeldOutputStopsReadingTheShellUntilReleased) {
    SSHConnection connection(test::key_parameters(*sshd), workers);
    test::check_held_output_holds_the_server_back(connection, sshd->scratch_dir() + "/flood-written");
}

TEST_F(SSHConnectionTest, ResizeBeforeConnectSizesThePseudoTerminal) {
    SSHConnection connection(test::key_parameters(*sshd), workers);
    ShellRecorder recorder(connection);
    // Columns come first here, while `stty size` prints rows first, hence "43 132" below. The size
    // is given before there is a shell and must be kept until the terminal is requested.
    connection.resize(132, 43);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    // `exit` ends the shell, which is what the wait for the end needs.
    connection.send("stty size; exit\n");
    ASSERT_TRUE(recorder.wait_for_end());
    EXPECT_TRUE(recorder.output.contains("43 132")) << recorder.output.toStdString();
}

TEST_F(SSHConnectionTest, LargePasteIsKeptWhileTheRemoteWindowIsFull) {
    SSHConnection connection(test::key_parameters(*sshd), workers);
    ShellRecorder recorder(connection);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    // Far more than the server's window: `send` must queue, never drop or close.
    const QByteArray line = QByteArray(999, 'p') + "\n";
    // Wait until wc reads the terminal, so the shell's line editor takes none of the paste.
    // (Echo stays on: with echo off in line mode the server answers every write to the
    // terminal with an ignore packet of the same size, which libssh refuses above 256 KiB.)
    connection.send("echo RE''ADY; exec wc -c\n");
    // The quotes in the typed command keep its echo, RE''ADY, from matching. Plain READY can only
    // be printed by the shell when it runs the command.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.output.contains("READY\r\n"); }, 10000));
    QByteArray paste;
    // 2500 lines of 1000 bytes make 2500000 bytes, the number `wc` has to print. The paste is
    // split into lines because a terminal in line mode holds only a limited length per line.
    for (int i = 0; i < 2500; ++i) paste += line;
    connection.send(paste);
    // Control-D means end of input only at the start of a line. The paste ends with a line end, so
    // `wc` sees the end and prints its count.
    connection.send("\x04");
    ASSERT_TRUE(recorder.wait_for_end(30000));
    EXPECT_TRUE(recorder.output.contains("2500000")) << recorder.output.right(200).toStdString();
}

TEST_F(SSHConnectionTest, ShellLessConnectionDropsInputAndReportsADeadTransport) {
    test::CuttingRelay relay(sshd->port());
    ASSERT_GT(relay.port(), 0);
    auto parameters = test::key_parameters(*sshd, false);
    parameters.port = relay.port();
    SSHConnection connection(parameters, workers);
    QSignalSpy disconnected(&connection, &SSHConnection::disconnected);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    // There is no shell to take either call. Both must be dropped without an error, and the
    // connection must stay up, as the next check shows.
    connection.send("ignored\n");
    connection.resize(100, 30);
    ASSERT_TRUE(connection.is_connected());
    // Held on its own, so the transport can still be questioned after the connection has lost it.
    auto transport = connection.transport();
    relay.cut(test::CuttingRelay::Cut::fin);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !connection.is_connected(); }, 30000)) << "the cut to be noticed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !transport->is_active(); }, 30000)) << "the transport to end";
    EXPECT_THROW(transport->open_session_channel(), IoError);
    // Without a shell the loss raises no `disconnected` signal. It shows in `is_connected()` and
    // in the calls on the transport.
    EXPECT_EQ(disconnected.count(), 0);
    connection.close();
}

TEST_F(SSHConnectionTest, ALostConnectionEndsItsOpenChannelsWithItsError) {
    test::CuttingRelay relay(sshd->port());
    ASSERT_GT(relay.port(), 0);
    auto parameters = test::key_parameters(*sshd, false);
    parameters.port = relay.port();
    SSHConnection connection(parameters, workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    auto transport = connection.transport();
    test::EchoServer echo;
    // The channel leads through the server to an echo service, so bytes coming back prove that it
    // carried data before the cut.
    auto channel = transport->open_direct_tcpip("127.0.0.1", echo.port(), "127.0.0.1", 50000);
    channel->write_all("before");
    ASSERT_EQ(channel->read(64, std::chrono::seconds(10)), QByteArray("before"));
    relay.cut(test::CuttingRelay::Cut::rst);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !transport->is_active(); }, 30000)) << "the cut to be noticed";
    const std::string lost = transport->failure();
    // `rfind` with position 0 looks only at the very start, so the result is 0 exactly when the
    // text begins with the prefix.
    EXPECT_EQ(lost.rfind("SSH connection lost", 0), 0u) << lost;
    // Not a clean end of stream: the reader and the writer both get the connection's error.
    try {
        const QByteArray rest = channel->read(64, std::chrono::seconds(10));
        // Getting here means that the read returned, possibly with nothing, which a caller would
        // take for an ordinary end of the stream.
        ADD_FAILURE() << "the read ended cleanly with \"" << rest.toStdString() << "\"";
    } catch (const IoError& failure) {
        EXPECT_EQ(std::string(failure.what()), lost);
    }
    try {
        channel->write_all("after");
        ADD_FAILURE() << "the write was taken";
    } catch (const IoError& failure) {
        EXPECT_EQ(std::string(failure.what()), lost);
    }
    // The error stays with the channel, so code that did not make the failing call itself can
    // still learn why it ended.
    EXPECT_EQ(channel->failure(), lost);
    connection.close();
}

using test::CuttingRelay;

class SSHConnectionCutTest : public test::SshdSuiteOver<::testing::TestWithParam<CuttingRelay::Cut>> {
protected:
    WorkerPool workers;
};

// How one channel's reader saw its stream end.
struct StreamEnd {
    // The counter and the flag are atomic because the test thread polls them while the reader
    // runs. `clean` and `error` are plain and may be read only after the thread has been joined.
    std::atomic<qint64> received{0};
    std::atomic<bool> ended{false};
    bool clean = false;
    std::string error;
};

// Reads `channel` to its end on a thread of its own.
std::thread read_to_end(std::shared_ptr<SSHChannel> channel, StreamEnd& end) {
    // The thread holds a share of the channel and so keeps it alive. `end` is only referenced and
    // has to outlive the thread.
    return std::thread([channel, &end] {
        std::vector<char> buffer(65536);
        try {
            while (true) {
                const qsizetype n =
                    channel->read_into(buffer.data(), static_cast<qsizetype>(buffer.size()), std::chrono::seconds(45));
                // Zero bytes mean an orderly end of the stream. A broken connection has to arrive
                // as an `IoError` instead, which is the difference recorded here.
                if (n == 0) {
                    end.clean = true;
                    break;
                }
                end.received += n;
            }
        } catch (const IoError& failure) {
            end.error = failure.what();
        }
        // Set last, after the outcome has been stored, as the test takes it for the sign that the
        // reader is finished.
        end.ended = true;
    });
}

TEST_P(SSHConnectionCutTest, EveryChannelStreamingThroughACutEndsWithTheConnectionsError) {
    // Sends without end to whoever connects.
    test::TcpServer endless([](int fd) {
        const std::vector<char> block(65536, 's');
        // Sending fails once the other side is gone, which ends the loop and lets the server's
        // thread finish.
        while (test::send_all(fd, block.data(), block.size())) {
        }
    });
    // Where the cut falls in the stream differs from run to run, so several rounds give a wrong
    // order of events more chances to show. Each has a relay of its own, as a cut one is of no
    // more use.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CuttingRelay relay(sshd->port());
        ASSERT_GT(relay.port(), 0);
        auto parameters = test::key_parameters(*sshd, false);
        parameters.port = relay.port();
        SSHConnection connection(parameters, workers);
        ASSERT_EQ(test::connect_and_wait(connection), QString());
        auto transport = connection.transport();
        std::vector<std::shared_ptr<SSHChannel>> channels;
        // Two channels run a command on the server and the third, below, is forwarded over TCP, so
        // both kinds of channel are covered by the same cut.
        for (int i = 0; i < 2; ++i) {
            channels.push_back(transport->open_session_channel());
            channels.back()->request_exec("exec cat /dev/zero");
        }
        channels.push_back(transport->open_direct_tcpip("127.0.0.1", endless.port(), "127.0.0.1", 50000));
        StreamEnd ends[3];
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i) readers.push_back(read_to_end(channels[i], ends[i]));
        const bool all_streaming = QTest::qWaitFor(
            [&] {
                // Each channel must have received more than 1048576 bytes, so the cut hits all of
                // them in the middle of their stream and not while one is still starting.
                return std::all_of(std::begin(ends), std::end(ends), [](auto& e) { return e.received > (1 << 20); });
            },
            30000);
        if (all_streaming) relay.cut(GetParam());
        const bool all_ended = QTest::qWaitFor(
            [&] { return std::all_of(std::begin(ends), std::end(ends), [](auto& e) { return e.ended.load(); }); },
            60000);
        // Readers that have not ended would make the joins wait. Closing the connection ends their
        // channels, so the threads can finish and the test can report.
        if (!all_ended) connection.close();
        // The joins come before the ASSERTs: an early return that destroyed a running
        // `std::thread` would terminate the whole process.
        for (std::thread& reader : readers) reader.join();
        ASSERT_TRUE(all_streaming) << "every channel to carry its first MiB";
        ASSERT_TRUE(all_ended) << "every reader to see its stream end";
        // The transport fails its channels before it marks itself ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !transport->is_active(); }, 30000)) << "the transport to end";
        const std::string lost = transport->failure();
        EXPECT_EQ(lost.rfind("SSH connection lost", 0), 0u) << lost;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(ends[i].clean) << "channel " << i << " ended cleanly after " << ends[i].received << " bytes";
            // The exact text is compared, so a channel that ended with a read error of its own
            // does not pass either.
            EXPECT_EQ(ends[i].error, lost) << "channel " << i;
        }
        connection.close();
    }
}

// The last argument gives the two runs the endings Fin and Rst, so a failure names the kind of cut
// and not a bare index.
INSTANTIATE_TEST_SUITE_P(ByFinAndByReset, SSHConnectionCutTest,
                         ::testing::Values(CuttingRelay::Cut::fin, CuttingRelay::Cut::rst),
                         [](const auto& info) { return info.param == CuttingRelay::Cut::fin ? "Fin" : "Rst"; });

// The counterpart of the lost connection: when our own side closes, the reader gets an empty
// result and there is no failure text.
TEST_F(SSHConnectionTest, AClosedConnectionEndsItsChannelsWithoutAFailure) {
    SSHConnection connection(test::key_parameters(*sshd, false), workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    test::EchoServer echo;
    auto channel = connection.transport()->open_direct_tcpip("127.0.0.1", echo.port(), "127.0.0.1", 50000);
    connection.close();
    EXPECT_EQ(channel->read(64, std::chrono::seconds(10)), QByteArray());
    EXPECT_EQ(channel->failure(), std::string());
}

TEST_F(SSHConnectionTest, CloseBeforeConnectAndTwiceChangesNothing) {
    SSHConnection connection(test::key_parameters(*sshd), workers);
    connection.close();
    connection.close();
    EXPECT_FALSE(connection.is_connected());
    EXPECT_EQ(connection.transport(), nullptr);
}

TEST_F(SSHConnectionTest, DirectTcpipChannelCarriesBytesBothWays) {
    SSHConnection connection(test::key_parameters(*sshd, false), workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    test::EchoServer echo;
    auto channel = connection.transport()->open_direct_tcpip("127.0.0.1", echo.port(), "127.0.0.1", 50000);
    QByteArray sent;
    // The running numbers come to 108890 bytes, and lost, repeated or swapped pieces would show in
    // the comparison.
    for (int i = 0; i < 20000; ++i) sent += QByteArray::number(i) + ",";
    channel->write_all(sent);
    QByteArray received;
    // A read gives what has arrived, here at most 65536 bytes, so the 108890 bytes take at least
    // two reads.
    while (received.size() < sent.size()) {
        const QByteArray part = channel->read(65536, std::chrono::seconds(10));
        // An empty part is the end of the stream. Without this check, a stream that ended early
        // would keep the loop going for ever.
        ASSERT_FALSE(part.isEmpty());
        received += part;
    }
    EXPECT_EQ(received, sent);
    channel->close();
    // Using a channel after closing it oneself is an error and throws. That differs from a read
    // after the connection was closed, which gives an empty result.
    EXPECT_THROW(channel->read(10), IoError);
    EXPECT_THROW(channel->write_all("x"), IoError);
    // Nothing is expected to listen on port 1, so the server cannot make the connection and the
    // open itself has to throw.
    EXPECT_THROW(connection.transport()->open_direct_tcpip("127.0.0.1", 1, "127.0.0.1", 50000), IoError);
}

TEST_F(SSHConnectionTest, RemoteForwardDeliversIncomingConnections) {
    SSHConnection connection(test::key_parameters(*sshd, false), workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    auto transport = connection.transport();
    // Port 0 lets the server pick a free port. The returned number is the one to connect to, to
    // accept on and to cancel.
    const int port = transport->listen_forward(0);
    ASSERT_GT(port, 0);
    // Nobody has connected yet, so the wait runs out. That is an empty pointer and not an
    // exception.
    EXPECT_EQ(transport->accept_forward(port, std::chrono::milliseconds(50)), nullptr);

    // Plays the outside program that connects to the forwarded port. It needs a thread of its own
    // because its read blocks until the test has answered through the channel.
    std::thread client([port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, "hello", 5);
            char reply[16];
            n = ::read(fd, reply, sizeof reply);
        }
        ::close(fd);
    });
    auto channel = transport->accept_forward(port, std::chrono::seconds(10));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->read(16, std::chrono::seconds(10)), QByteArray("hello"));
    channel->write_all("bye");
    channel->close();
    client.join();
    transport->cancel_forward(port);
}

// Keep-alives are global requests whose answers libssh keeps for the next one: a forward
// asked for while they flow must still get the answer to its own request.
TEST_F(SSHConnectionTest, RemoteForwardsWorkBetweenKeepAlives) {
    auto parameters = test::key_parameters(*sshd, false);
    // One second between keep-alives, so that several go out during the short test.
    parameters.keep_alive = 1;
    SSHConnection connection(parameters, workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    auto transport = connection.transport();
    for (int round = 0; round < 3; ++round) {
        QTest::qWait(1300);  // a keep-alive went out and was answered
        const int port = transport->listen_forward(0);
        EXPECT_GT(port, 0) << round;
        // Cancelling is a global request with an answer too, so it could be given a stray
        // keep-alive answer just as the listen could.
        EXPECT_NO_THROW(transport->cancel_forward(port)) << round;
    }
    EXPECT_TRUE(connection.is_connected());
}

// OpenSSH answers every keep-alive with a request failure: that is the answer we wait
// for, so it is a debug line, never a warning once a minute.
TEST_F(SSHConnectionTest, TheServersAnswerToAKeepAliveIsLoggedAtDebug) {
    // Kept to the end of the process: later tests of this binary go on writing into it.
    static QTemporaryDir logs;
    setup_logging(logs.path(), LogLevel::Debug);
    // The library's channel shows its debug lines here only, so that the answer can be waited for.
    set_channel_level(SSH_LIBRARY_CHANNEL, LogLevel::Debug);
    // The level of the channel is set for the whole process, so it is put back on every way out,
    // also when an ASSERT returns early.
    struct Restore {
        ~Restore() { set_channel_level(SSH_LIBRARY_CHANNEL, LogLevel::Warning); }
    } restore;
    auto parameters = test::key_parameters(*sshd, false);
    parameters.keep_alive = 1;
    SSHConnection connection(parameters, workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    const QString answer = QStringLiteral("Global request keepalive@openssh.com failed");
    QString text;
    const bool answered = QTest::qWaitFor(
        [&] {
            // The file is flushed and read anew on each poll, since the answer is logged at some
            // moment after the connect.
            flush_logging();
            QFile file(logs.filePath("marivelt.log"));
            text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
            return text.contains(answer);
        },
        30000);
    // Closed before the check that can return early. `text` already holds a copy of the log, so
    // the loop below does not depend on the connection.
    connection.close();
    ASSERT_TRUE(answered) << text.toStdString();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Only lines with the keep-alive answer matter here, so other messages may have any level.
        if (!line.contains(answer)) continue;
        EXPECT_TRUE(line.contains(QStringLiteral("[DEBUG   ] libssh:"))) << line.toStdString();
    }
}

// The server's session process stopped with SIGSTOP: its kernel still acknowledges every
// packet, but nothing answers.
TEST_F(SSHConnectionTest, AServerThatStopsAnsweringIsReportedLost) {
    auto parameters = test::key_parameters(*sshd);
    parameters.keep_alive = 1;
    SSHConnection connection(parameters, workers);
    QSignalSpy disconnected(&connection, &SSHConnection::disconnected);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    auto transport = connection.transport();

    auto probe = transport->open_session_channel();
    // The parent of the command's shell is the sshd process that serves this connection, and that
    // is the process to stop.
    probe->request_exec("echo $PPID");
    const pid_t session_pid = probe->read(64, std::chrono::seconds(10)).trimmed().toInt();
    // A reply that is not a number gives 0, and `kill` with 0 would signal the test's own process
    // group. Number 1 is the system's first process. Neither may get to the calls below.
    ASSERT_GT(session_pid, 1);
    // Declared after the connection and so destroyed before it, which means that the frozen
    // process is gone by the time the connection is torn down.
    struct Thaw {  // the stopped process must not outlive the test
        pid_t pid;
        ~Thaw() {
            ::kill(pid, SIGKILL);
            ::kill(pid, SIGCONT);
        }
    } thaw{session_pid};
    // Longer than one interval, so at least one answered keep-alive is behind us and the
    // connection must still count as alive.
    QTest::qWait(1500);  // keep-alives are answered while it runs
    ASSERT_TRUE(connection.is_connected());
    ASSERT_EQ(::kill(session_pid, SIGSTOP), 0);

    // Three silent one-second intervals; ten leave room for a loaded machine.
    EXPECT_TRUE(disconnected.wait(10000));
    EXPECT_FALSE(connection.is_connected());
    EXPECT_EQ(transport->failure().rfind("SSH connection lost: the server did not answer for", 0), 0u)
        << transport->failure();
}

// Accepts TCP connections (the kernel does, from its backlog) and never says a word.
TEST_F(SSHConnectionTest, ACancelledConnectToASilentServerFreesItsWorker) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is 0, so the kernel picks a free one, and `getsockname` below reads
    // it back for the connect.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    // A pool of one thread that serves nothing else, so its count of active threads says exactly
    // whether the connect still occupies a worker.
    WorkerPool one_worker(1);
    auto parameters = test::key_parameters(*sshd);
    parameters.hostname = "127.0.0.1";
    parameters.port = ntohs(address.sin_port);
    parameters.timeout = 60;
    SSHConnection connection(parameters, one_worker);
    QString failure;
    bool done = false;
    QCoro::Task<> attempt = test::capture_failure(connection.connect(), &failure, &done);
    // Waits until the job has really started. A close before that would only test a connect that
    // never reached the server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return one_worker.thread_pool().activeThreadCount() == 1; }, 10000));
    QTest::qWait(300);  // inside the wait for the server's greeting
    connection.close();

    // Far less than the 60 s time-out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return one_worker.thread_pool().activeThreadCount() == 0; }, 10000));
    // Freeing the worker is one half. The caller awaiting the connect has to be resumed as well,
    // with a text saying that the connection was closed and not that time ran out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(failure, "SSH connection closed while connecting");
    ::close(listener);
}

}  // namespace
}  // namespace marivelt
