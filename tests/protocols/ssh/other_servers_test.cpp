/*
 * Runs the SSH client against servers other than OpenSSH: dropbear, tinysshd and a small test
 * server that ends the connection right after its output. Each test builds parameters, connects
 * through connect_and_wait and then works through the connection's signals, its transport or an
 * SFTP client. The dropbear tests share one server for the whole suite, while each tinysshd test
 * has its own. Dropbear and tinysshd tests are skipped when their server cannot start.
 */
#include "protocols/ssh/connection.h"
#include "protocols/ssh/held_output_check.h"

#include "protocols/sftp/sftp_client.h"

#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_test_support.h"
#include "protocols/ssh/ssh_transport.h"
#include "support/closing_ssh_server.h"
#include "support/dropbear_fixture.h"
#include "support/tinysshd_fixture.h"
#include "utils/errors.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

namespace marivelt {
namespace {

// Sets either the key or the password, never both, so a login cannot fall back from the one under
// test to the other. The key directory lies under the fixture's own folder instead of the user's.
SSHConnection::Parameters dropbear_parameters(const test::DropbearFixture& dropbear, bool with_key, bool open_shell) {
    SSHConnection::Parameters parameters;
    parameters.hostname = dropbear.host();
    parameters.port = dropbear.port();
    parameters.username = dropbear.user();
    if (with_key) {
        parameters.pkey = test::load_key(dropbear.client_key_path());
    } else {
        parameters.password = dropbear.password();
    }
    parameters.host_key_callback = test::accept_all_keys();
    parameters.open_shell = open_shell;
    parameters.key_directory = dropbear.dir() + "/no-default-keys";
    return parameters;
}

// One dropbear serves all tests of the suite. A failed start is kept as text in startup_error, and
// SetUp turns it into a skip of each test; an empty text means that the server runs.
class DropbearTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dropbear = new test::DropbearFixture();
        if (!dropbear->start()) startup_error = dropbear->error();
    }
    static void TearDownTestSuite() {
        delete dropbear;
        dropbear = nullptr;
    }
    void SetUp() override {
        if (!startup_error.isEmpty()) GTEST_SKIP() << qPrintable(startup_error);
    }

    static inline test::DropbearFixture* dropbear = nullptr;
    static inline QString startup_error;
    // A member of the fixture, so it outlives the connections, which are local to the test bodies.
    WorkerPool workers;
};

TEST_F(DropbearTest, KeyAndPasswordLoginsRunACommand) {
    for (bool with_key : {true, false}) {
        SCOPED_TRACE(with_key ? "key" : "password");
        SSHConnection connection(dropbear_parameters(*dropbear, with_key, false), workers);
        ASSERT_EQ(test::connect_and_wait(connection), QString());
        EXPECT_EQ(test::run_remote(connection, "id -un"), dropbear->user().toUtf8() + "\n");
        connection.close();
    }
}

// What the shell printed last reaches the terminal before the end, and the end is a clean one.
TEST_F(DropbearTest, AShellDeliversItsLastOutputThenEnds) {
    SSHConnection connection(dropbear_parameters(*dropbear, false, true), workers);
    QByteArray output;
    // Connected before the login starts, so output that arrives while connect_and_wait still runs
    // the event loop is kept.
    QObject::connect(&connection, &SSHConnection::data_received, [&](const QByteArray& data) { output += data; });
    QSignalSpy disconnected(&connection, &SSHConnection::disconnected);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    // The echo of the typed line does not hold the word the command prints.
    connection.send("printf 'b%sye\\n' ''; exit\n");
    ASSERT_TRUE(disconnected.wait(30000)) << output.toStdString();
    EXPECT_TRUE(output.contains("bye")) << output.toStdString();
    EXPECT_FALSE(connection.is_connected());
}

// Its own window handling: the server must stop at the room the held shell leaves it.
TEST_F(DropbearTest, HeldOutputStopsTheServerUntilReleased) {
    SSHConnection connection(dropbear_parameters(*dropbear, true, true), workers);
    // The random part gives each run its own marker path, so a file left by an earlier run is not
    // taken for this one's.
    const QString marker =
        QDir::temp().filePath("marivelt-flood-written-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
    test::check_held_output_holds_the_server_back(connection, marker);
}

TEST_F(DropbearTest, SftpRoundTripsAFile) {
    SSHConnection connection(dropbear_parameters(*dropbear, true, false), workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    SftpClient sftp(connection.transport());
    // Resolving "." gives the absolute path of the directory the SFTP session starts in; the port
    // keeps servers running side by side from sharing a file name.
    const QString path = sftp.realpath(".") + "/marivelt-dropbear-" + QString::number(dropbear->port()) + ".txt";
    // 17 bytes repeated 5000 times make 85,000, well under the 1,048,576 given to read_file as its
    // limit.
    const QByteArray content = QByteArray("through dropbear\n").repeated(5000);
    sftp.write_file(path, content);
    EXPECT_EQ(sftp.read_file(path, 1 << 20), content);
    sftp.remove(path);
    EXPECT_FALSE(sftp.stat(path).has_value());
}

TEST_F(DropbearTest, ALocalTunnelCarriesBytesBothWays) {
    SSHConnection connection(dropbear_parameters(*dropbear, true, false), workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    test::EchoServer echo;
    // The last two arguments name the originator that a direct-tcpip request has to state; nothing
    // in this test listens on port 50000.
    auto channel = connection.transport()->open_direct_tcpip("127.0.0.1", echo.port(), "127.0.0.1", 50000);
    const QByteArray message = QByteArray("round trip ").repeated(20000);
    // All 220,000 bytes are written before the first is read back, while the echo peer returns
    // them in pieces of at most 64 KiB. The returning bytes therefore have to be held on the way
    // without blocking the write for good.
    channel->write_all(message);
    QByteArray back;
    while (back.size() < message.size()) {
        const QByteArray part = channel->read(65536, std::chrono::seconds(30));
        // An empty part ends the loop, so a channel that ends early shows as a short result in the
        // comparison below.
        if (part.isEmpty()) break;
        back += part;
    }
    EXPECT_EQ(back, message);
    // The echo thread reads until its peer closes, and the EchoServer destructor joins that
    // thread. The channel therefore has to be closed before echo goes out of scope.
    channel->close();
}

// The server is a plain member, so each test starts a fresh one, and a server frozen by one test
// cannot disturb the next.
class TinysshdTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tinysshd.start()) GTEST_SKIP() << qPrintable(tinysshd.error());
    }

    // Key login only: no password is set, and the key directory is a path that should not exist.
    SSHConnection::Parameters parameters(bool open_shell) const {
        SSHConnection::Parameters parameters;
        parameters.hostname = tinysshd.host();
        parameters.port = tinysshd.port();
        parameters.username = tinysshd.user();
        parameters.pkey = test::load_key(tinysshd.client_key_path());
        parameters.host_key_callback = test::accept_all_keys();
        parameters.open_shell = open_shell;
        parameters.key_directory = QStringLiteral("/nonexistent");
        return parameters;
    }

    test::TinysshdFixture tinysshd;
    WorkerPool workers;
};

// tinysshd answers keep-alives with SSH_MSG_UNIMPLEMENTED: that is an answer, and keep-alives must go
// on, or the silence rule ends an idle session after three intervals.
TEST_F(TinysshdTest, AnIdleSessionOutlivesManyKeepAliveIntervals) {
    for (bool open_shell : {false, true}) {
        SCOPED_TRACE(open_shell ? "shell" : "bare");
        auto with_keep_alive = parameters(open_shell);
        with_keep_alive.keep_alive = 1;
        SSHConnection connection(with_keep_alive, workers);
        ASSERT_EQ(test::connect_and_wait(connection), QString());
        auto transport = connection.transport();
        // Past three silent intervals, whatever the machine's speed: counted, not timed.
        constexpr int rounds = 6;
        // Also stops waiting when the transport dies, so a lost session fails at once with its
        // reason instead of using up the minute.
        EXPECT_TRUE(QTest::qWaitFor([&] { return transport->keep_alives_heard() >= rounds || !transport->is_active(); },
                                    60000));
        EXPECT_TRUE(transport->is_active()) << transport->failure();
        EXPECT_GE(transport->keep_alives_heard(), rounds);
        connection.close();
    }
}

// The keep-alives that stand in for the unanswered ones still find a server that has gone silent.
TEST_F(TinysshdTest, ASilentServerIsStillReportedLost) {
    auto with_keep_alive = parameters(false);
    with_keep_alive.keep_alive = 1;
    SSHConnection connection(with_keep_alive, workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    auto transport = connection.transport();
    // Three answers first prove that keep-alives work on this session, so the loss seen later
    // comes from the freeze.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transport->keep_alives_heard() >= 3 || !transport->is_active(); }, 60000));
    ASSERT_TRUE(transport->is_active()) << transport->failure();
    tinysshd.freeze_servers(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !transport->is_active(); }, 60000));
    // rfind with position 0 can match only at the start, which makes this a prefix test; the text
    // after "for" is left open.
    EXPECT_EQ(transport->failure().rfind("SSH connection lost: the server did not answer for", 0), 0u)
        << transport->failure();
    // The checks since the freeze are EXPECTs, which carry on after a failure, so the server is
    // always thawed before the connection closes.
    tinysshd.freeze_servers(false);
    connection.close();
}

TEST_F(TinysshdTest, AShellRunsOverItsTransport) {
    SSHConnection connection(parameters(true), workers);
    QByteArray output;
    QObject::connect(&connection, &SSHConnection::data_received, [&](const QByteArray& data) { output += data; });
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    // printf puts "-" in place of %s and prints "tiny-ok". The echo of the typed line holds
    // "tiny%sok", so only real output satisfies the wait below.
    connection.send("printf 'tiny%sok\\n' -\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return output.contains("tiny-ok"); }, 30000)) << output.toStdString();
    connection.close();
}

// A server that ends the connection right after the channel's clean close: the output is all there
// and the end is a clean one, however the close and the end of the connection arrive.
TEST(ClosingServer, ACleanCloseFollowedByTheEndOfTheConnectionIsACleanEnd) {
    const QByteArray last_words("last words before the end\n");
    test::ClosingSshServer server(last_words);
    ASSERT_GT(server.port(), 0);
    WorkerPool workers;
    SSHConnection::Parameters parameters;
    parameters.hostname = QStringLiteral("127.0.0.1");
    parameters.port = server.port();
    parameters.username = QStringLiteral("anyone");
    parameters.host_key_callback = test::accept_all_keys();
    parameters.key_directory = QStringLiteral("/nonexistent");
    // The close and the end of the connection may arrive together or apart, so one good round
    // proves little; each round makes a new connection to the same server.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        parameters.open_shell = false;
        SSHConnection connection(parameters, workers);
        ASSERT_EQ(test::connect_and_wait(connection), QString());
        QByteArray output;
        std::string failure;
        // A throw is turned into text, so the round reports the reason and still compares the
        // output, which stays empty in that case.
        try {
            output = test::run_remote(connection, QStringLiteral("true"));
        } catch (const std::exception& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, std::string());
        EXPECT_EQ(output, last_words);
        connection.close();
    }
    // The terminal gets the shell's last output, then the end.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        parameters.open_shell = true;
        SSHConnection connection(parameters, workers);
        QByteArray output;
        QObject::connect(&connection, &SSHConnection::data_received, [&](const QByteArray& data) { output += data; });
        QSignalSpy disconnected(&connection, &SSHConnection::disconnected);
        ASSERT_EQ(test::connect_and_wait(connection), QString());
        // wait() notices only signals emitted after it begins. The server may already have ended
        // the session during connect_and_wait, so the count is looked at first.
        ASSERT_TRUE(disconnected.count() > 0 || disconnected.wait(30000));
        // Compared as a whole: a missing, repeated or additional byte fails the round.
        EXPECT_EQ(output, last_words);
    }
}

}  // namespace
}  // namespace marivelt
