/*
 * Opens forwarded connections through real SSH servers and compares the error text with the reason
 * expected. Each test starts a server, connects with a key and no shell, then asks for a direct
 * forward to a port on 127.0.0.1. Refusal by policy, from sshd or dropbear, must give one
 * identical message, while a failed connect on the server's side must give another that names the
 * destination.
 */
#include "protocols/ssh/ssh_test_support.h"

#include "support/dropbear_fixture.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"
#include "utils/errors.h"

#include <functional>

namespace marivelt {
namespace {

using test::SshdFixture;

// What opening a forwarded connection to 127.0.0.1:`port` fails with; empty when it opened.
std::string forward_failure(SSHConnection& connection, int port) {
    try {
        // A forward that opens is closed at once, since only the outcome of opening it matters
        // here.
        connection.transport()->open_direct_tcpip("127.0.0.1", port, "127.0.0.1", 50000)->close();
    } catch (const IoError& error) {
        return error.what();
    }
    return {};
}

SshdFixture::Options sshd_with(const QStringList& extra_config) {
    SshdFixture::Options options;
    options.extra_config = extra_config;
    return options;
}

// A server's refusal reads as what it means, not as libssh's "channel 45 error (1) open failed".
TEST(ForwardRefusal, ARefusedForwardSaysWhy) {
    // A live listener, so a refusal can only come from the server's policy and not from a dead
    // port.
    test::EchoServer echo;
    const std::string destination = "127.0.0.1:" + std::to_string(echo.port());
    const std::string prohibited = "The server does not allow forwarding to " + destination;
    struct Case {
        const char* server;
        SshdFixture::Options sshd;
    };
    // The second case leaves forwarding on but permits port 1 alone, so the echo server's port is
    // still refused.
    const Case cases[] = {
        {"AllowTcpForwarding no", sshd_with({"AllowTcpForwarding no"})},
        {"PermitOpen elsewhere", sshd_with({"PermitOpen 127.0.0.1:1"})},
    };
    // Declared ahead of the connections that use it, so it is destroyed after them.
    WorkerPool workers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        SshdFixture sshd(c.sshd);
        // A skip returns from the whole test, so the dropbear part below does not run either.
        if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
        SSHConnection connection(test::key_parameters(sshd, false), workers);
        ASSERT_EQ(test::connect_and_wait(connection), QString());
        EXPECT_EQ(forward_failure(connection, echo.port()), prohibited);
        connection.close();
    }

    // dropbear with local forwarding switched off.
    test::DropbearFixture dropbear({"-j"});
    if (!dropbear.start()) GTEST_SKIP() << qPrintable(dropbear.error());
    SSHConnection::Parameters parameters;
    parameters.hostname = dropbear.host();
    parameters.port = dropbear.port();
    parameters.username = dropbear.user();
    parameters.pkey = test::load_key(dropbear.client_key_path());
    parameters.host_key_callback = test::accept_all_keys();
    parameters.open_shell = false;
    parameters.key_directory = dropbear.dir() + "/no-default-keys";
    SSHConnection connection(parameters, workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    EXPECT_EQ(forward_failure(connection, echo.port()), prohibited);
    connection.close();
}

TEST(ForwardRefusal, AnUnreachableDestinationIsNamed) {
    SshdFixture sshd;
    if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
    WorkerPool workers;
    SSHConnection connection(test::key_parameters(sshd, false), workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    const int closed = test::free_port();
    const std::string failure = forward_failure(connection, closed);
    // Searching from position 0 makes this a prefix check: 0 on a match, npos otherwise, and any
    // text after the port is accepted.
    EXPECT_EQ(failure.rfind("The server could not connect to 127.0.0.1:" + std::to_string(closed), 0), 0u) << failure;
    connection.close();
}

}  // namespace
}  // namespace marivelt
