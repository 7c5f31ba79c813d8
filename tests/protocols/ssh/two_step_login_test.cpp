/*
 * Logs in to a real SSH server that wants a key and then a password, and checks the login itself,
 * the wording of refusals and how the server's banner reaches the terminal. The fixture's tests
 * share one server, while each connection is made anew. If that server cannot start, its error is
 * kept in a static string and the tests skip instead of failing. The last test runs a server of
 * its own, because it needs a different banner.
 */
#include "protocols/ssh/connection.h"

#include "protocols/ssh/ssh_test_support.h"
#include "support/sshd_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace marivelt {
namespace {

using test::SshdFixture;

// A key and then a password, the usual two-factor setup, with a notice shown before the login.
class TwoStepLoginTest : public ::testing::Test {
protected:
    static constexpr const char* banner_text = "Authorised use only.\nActivity is logged.\n";

    static void SetUpTestSuite() {
        SshdFixture::Options options;
        options.keyboard_interactive_only = true;
        // The comma makes sshd demand both methods in this order, so neither the key nor the
        // password is enough alone.
        options.authentication_methods = QStringLiteral("publickey,keyboard-interactive");
        options.banner = banner_text;
        sshd = new SshdFixture(options);
        if (!sshd->start()) startup_error = sshd->error();
    }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }
    void SetUp() override {
        if (!startup_error.isEmpty()) GTEST_SKIP() << qPrintable(startup_error);
        if (sshd->password().isEmpty()) GTEST_SKIP() << "no password is known for the server's account";
    }

    static inline SshdFixture* sshd = nullptr;
    static inline QString startup_error;
    WorkerPool workers;
};

TEST_F(TwoStepLoginTest, TheKeyAndThenThePasswordLogIn) {
    auto parameters = test::key_parameters(*sshd, false);
    parameters.password = sshd->password();
    SSHConnection connection(parameters, workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    EXPECT_EQ(test::run_remote(connection, "id -un"), sshd->user().toUtf8() + "\n");
    connection.close();
}

TEST_F(TwoStepLoginTest, ARefusalSaysTheKeyWasAccepted) {
    struct Case {
        std::optional<QString> password;
        QString expected;
    };
    const QString login = QStringLiteral("Login as %1 refused: ").arg(sshd->user());
    const Case cases[] = {
        {std::nullopt, login + "the server accepted the key and also wants a password, and none was given."},
        {QStringLiteral("not-the-password"), login + "the server accepted the key but not the password."},
    };
    for (const Case& c : cases) {
        auto parameters = test::key_parameters(*sshd, false);
        parameters.password = c.password;
        SSHConnection connection(parameters, workers);
        EXPECT_EQ(test::connect_and_wait(connection).toStdString(), c.expected.toStdString());
        // A password asked for and given on a reconnect can still log in.
        EXPECT_TRUE(connection.login_refused());
        EXPECT_FALSE(connection.is_connected());
    }
}

// The shell's output as a terminal receives it, from the connect on, until `done` holds for it;
// `input` is typed once connected.
QByteArray shell_output_until(SSHConnection& connection, const QByteArray& input,
                              const std::function<bool(const QByteArray&)>& done) {
    QByteArray output;
    // Listens before connecting, since the banner arrives during the login and would be missed by
    // a later handler.
    QObject::connect(&connection, &SSHConnection::data_received, [&](const QByteArray& data) { output += data; });
    if (test::connect_and_wait(connection) != QString()) return "(connect failed)";
    connection.send(input);
    // A timeout is recorded as a non-fatal failure and the output so far is still returned: a
    // fatal assertion cannot be used in a function that returns a value.
    if (!QTest::qWaitFor([&] { return done(output); }, 30000)) ADD_FAILURE() << output.toStdString();
    // The handler writes to the local `output`, but the connection lives on in the caller, so data
    // arriving later must not reach it.
    QObject::disconnect(&connection, &SSHConnection::data_received, nullptr, nullptr);
    return output;
}

// The echoed command line holds sh%sll and only printf's result holds sh-ell, so the wait cannot
// end on the echo.
TEST_F(TwoStepLoginTest, TheBannerComesBeforeTheShellsOutput) {
    auto parameters = test::key_parameters(*sshd, true);
    parameters.password = sshd->password();
    SSHConnection connection(parameters, workers);
    // What the command prints shows the shell has started and written.
    const QByteArray output = shell_output_until(connection, "printf 'sh%sll\\n' -e\n",
                                                 [](const QByteArray& output) { return output.contains("sh-ell"); });
    EXPECT_TRUE(output.startsWith("Authorised use only.\r\nActivity is logged.\r\n")) << output.toStdString();
    connection.close();
}

// Shown before anyone logged in, the notice must not drive the terminal.
TEST(SshBanner, ControlCharactersOfTheBannerAreNotPassedOn) {
    SshdFixture::Options options;
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
    // here the 3 and 1 of 31m.
    options.banner =
        "\x1b]0;owned\x07Notice\r\n\x1b[2J\xc2\x9b"  // U+009B, CSI
        "31mend\n";
    SshdFixture sshd(options);
    if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
    WorkerPool workers;
    SSHConnection connection(test::key_parameters(sshd, true), workers);
    const QByteArray output =
        shell_output_until(connection, {}, [](const QByteArray& output) { return output.contains("end\r\n"); });
    const QByteArray banner = output.left(output.indexOf("end\r\n") + 5);
    // Only control characters go: without ESC and BEL, ]0;owned and [2J remain as plain text. The
    // bytes C2 9B vanish as one character, and the lone LF after "end" becomes CR LF.
    EXPECT_EQ(banner, QByteArray("]0;ownedNotice\r\n[2J31mend\r\n"));
    connection.close();
}

}  // namespace
}  // namespace marivelt
