#include "protocols/ssh/connection.h"

#include "protocols/ssh/ssh_test_support.h"
#include "support/sshd_fixture.h"

#include <QSignalSpy>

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

}  // namespace
}  // namespace marivelt
