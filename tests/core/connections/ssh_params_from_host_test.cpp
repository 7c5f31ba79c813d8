/*
 * Checks how ssh_params_from_host turns a stored host, resolved credentials and login options into
 * connection parameters. A table of logins runs through two parameterized tests, one for a
 * terminal login and one for a background login; both share the checks of address, port, user,
 * password and key, and differ in shell and forwarding. Separate tests cover the host key
 * callback, the lifetime of the key and the default terminal type. Nothing connects: only the
 * returned parameters are inspected.
 */
#include "core/connections/ssh_params_from_host.h"

#include "core/models/host.h"
#include "core/secrets/ssh_credential_resolver.h"

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace marivelt {
namespace {

// Makes a fresh key on each call, so no key material is stored with the tests. The shared pointer
// frees it through ssh_key_free, and a failed generation gives null, which callers must assert on
// before use.
std::shared_ptr<ssh_key_struct> generated_login_key() {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return nullptr;
    return std::shared_ptr<ssh_key_struct>(key, ssh_key_free);
}

// One row of input and expected result. The optional fields tell a value that is absent from one
// that is stored as zero or empty.
struct LoginCase {
    const char* name;
    std::optional<QString> address;
    std::optional<int> ssh_port;
    std::optional<int> keep_alive;
    // Has no expected counterpart: setting it must leave the hostname and port as the host stores
    // them.
    std::optional<std::int64_t> jump_host_id;
    bool agent = false;
    bool x11 = false;
    bool compression = false;
    QString username;
    std::optional<QString> password;
    bool with_key = false;
    // What the login is built with.
    QString expected_hostname;
    int expected_port = 0;
    int expected_keep_alive = 0;
};

// The rows are positional, so their order must follow the fields of LoginCase. Keep-alive shows
// the difference between zero and absent: the "key" row stores 0 and expects 0, while "nothing
// stored" expects 60, along with port 22 in place of the absent port.
const LoginCase kLoginCases[] = {
    {"password", QStringLiteral("10.1.2.3"), 2222, 30, std::nullopt, false, false, false, QStringLiteral("alice"),
     QStringLiteral("secret"), false, QStringLiteral("10.1.2.3"), 2222, 30},
    {"key", QStringLiteral("build.lan"), 22, 0, std::nullopt, false, false, true, QStringLiteral("bob"), std::nullopt,
     true, QStringLiteral("build.lan"), 22, 0},
    {"identity with key, password and forwarding", QStringLiteral("db.lan"), 2200, 15, std::nullopt, true, true, false,
     QStringLiteral("carol"), QStringLiteral("pass phrase"), true, QStringLiteral("db.lan"), 2200, 15},
    // Only the connection takes a port out of the address, so the address goes as it is stored.
    {"port in the address", QStringLiteral("[::1]:2022"), 22, 60, std::nullopt, false, false, false,
     QStringLiteral("dave"), std::nullopt, false, QStringLiteral("[::1]:2022"), 22, 60},
    // No login goes through a jump host: the host's own address and port are what it reaches.
    {"jump host named", QStringLiteral("inner.lan"), 2201, 60, 7, false, false, false, QStringLiteral("erin"),
     QStringLiteral("pw"), false, QStringLiteral("inner.lan"), 2201, 60},
    {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false, false, QString(),
     std::nullopt, false, QString(), 22, 60},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoginCase; without it a failure would print the row as raw bytes.
void PrintTo(const LoginCase& login, std::ostream* out) {
    *out << login.name;
}

// Builds the host and credentials from the current row before each test; the tests add only their
// own options.
class SshParamsFromHost : public ::testing::TestWithParam<LoginCase> {
protected:
    void SetUp() override {
        const LoginCase& login = GetParam();
        host.address = login.address;
        host.ssh_port = login.ssh_port;
        host.ssh_keep_alive = login.keep_alive;
        host.ssh_host_chain_id = login.jump_host_id;
        host.ssh_agent_forwarding = login.agent;
        host.ssh_x11_forwarding = login.x11;
        host.ssh_compression = login.compression;
        credentials.username = login.username;
        credentials.password = login.password;
        if (login.with_key) {
            credentials.key = generated_login_key();
            // A fatal failure in SetUp keeps the test body from running, so a failed key
            // generation is not mistaken for a wrong result.
            ASSERT_TRUE(credentials.key);
        }
    }

    // Holds for terminal and background logins alike. A fatal failure here leaves only this
    // helper, and the calling test goes on with its own checks.
    void expect_where_and_who(const SSHConnection::Parameters& parameters) const {
        const LoginCase& login = GetParam();
        EXPECT_EQ(parameters.hostname, login.expected_hostname);
        EXPECT_EQ(parameters.port, login.expected_port);
        EXPECT_EQ(parameters.keep_alive, login.expected_keep_alive);
        EXPECT_EQ(parameters.compression, login.compression);
        EXPECT_EQ(parameters.username, login.username);
        EXPECT_EQ(parameters.password, login.password);
        // Stays empty even for the row that has both a key and a password: the password is passed
        // on as a password only.
        EXPECT_FALSE(parameters.passphrase.has_value());
        // Fatal so that a missing key is never handed to the comparison below.
        ASSERT_EQ(static_cast<bool>(parameters.pkey), login.with_key);
        if (!login.with_key) return;
        // A copy: the connection frees its key on its own worker, while the keychain still holds the original.
        EXPECT_NE(parameters.pkey.get(), credentials.key.get());
        // Zero means equal, and comparing the private parts shows that the copy can still sign.
        EXPECT_EQ(ssh_key_cmp(parameters.pkey.get(), credentials.key.get(), SSH_KEY_CMP_PRIVATE), 0);
    }

    Host host;
    SSHCredentials credentials;
};

TEST_P(SshParamsFromHost, TerminalLoginOpensAShellAndFollowsTheHostsForwarding) {
    SshLoginOptions options;
    options.terminal = true;
    options.term_type = QStringLiteral("vt220");
    // Differs from the 15 used for the background login, so a fixed timeout could not satisfy both
    // tests.
    options.timeout_s = 7;
    const SSHConnection::Parameters parameters = ssh_params_from_host(host, credentials, options);
    expect_where_and_who(parameters);
    EXPECT_TRUE(parameters.open_shell);
    EXPECT_EQ(parameters.agent_forwarding, GetParam().agent);
    EXPECT_EQ(parameters.x11_forwarding, GetParam().x11);
    EXPECT_EQ(parameters.term_type, QStringLiteral("vt220"));
    EXPECT_EQ(parameters.timeout, 7);
}

// The row with agent and X11 forwarding switched on is the telling one: both must come out false
// because terminal is left unset.
TEST_P(SshParamsFromHost, BackgroundLoginHasNoShellAgentOrX11WhateverTheHostSays) {
    SshLoginOptions options;
    options.timeout_s = 15;
    const SSHConnection::Parameters parameters = ssh_params_from_host(host, credentials, options);
    expect_where_and_who(parameters);
    EXPECT_FALSE(parameters.open_shell);
    EXPECT_FALSE(parameters.agent_forwarding);
    EXPECT_FALSE(parameters.x11_forwarding);
    EXPECT_EQ(parameters.timeout, 15);
}

INSTANTIATE_TEST_SUITE_P(Hosts, SshParamsFromHost, ::testing::ValuesIn(kLoginCases),
                         [](const ::testing::TestParamInfo<LoginCase>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique within the suite. Each other character becomes an
                             // underscore, so "port in the address" gives "port_in_the_address";
                             // two rows that differ only in punctuation would collide.
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(SshParamsFromHostCallback, TheHostKeyDecisionGoesWithTheLoginOrEveryKeyIsRefused) {
    Host host;
    host.address = QStringLiteral("127.0.0.1");
    SSHCredentials credentials;
    SshLoginOptions without;
    // With no callback in the options the field stays empty; no default is filled in.
    EXPECT_FALSE(ssh_params_from_host(host, credentials, without).host_key_callback.has_value());

    // Captured by reference below, so it has to outlive both the options and the parameters that
    // hold the callback.
    QString asked;
    SshLoginOptions with;
    with.host_key_callback =
        HostKeyVerifyCallback([&asked](const QString& hostname, int port, const QString&, const QString& fingerprint) {
            // Records the arguments, so the test can tell that this very callback ran and that
            // hostname, port and fingerprint arrived in order.
            asked = QStringLiteral("%1:%2 %3").arg(hostname).arg(port).arg(fingerprint);
            return fingerprint == QStringLiteral("SHA256:trusted");
        });
    const SSHConnection::Parameters parameters = ssh_params_from_host(host, credentials, with);
    ASSERT_TRUE(parameters.host_key_callback.has_value());
    EXPECT_TRUE(parameters.host_key_callback->verify("127.0.0.1", 22, "ssh-ed25519", "SHA256:trusted"));
    EXPECT_EQ(asked, QStringLiteral("127.0.0.1:22 SHA256:trusted"));
    EXPECT_FALSE(parameters.host_key_callback->verify("127.0.0.1", 22, "ssh-ed25519", "SHA256:other"));
}

TEST(SshParamsFromHostKey, OutlivesTheCredentialsItCameFrom) {
    SSHCredentials credentials;
    credentials.key = generated_login_key();
    ASSERT_TRUE(credentials.key);
    const SSHConnection::Parameters parameters = ssh_params_from_host(Host{}, credentials, SshLoginOptions{});
    // Drops the only other hold on the key, so the checks below read what the parameters keep
    // alive by themselves.
    credentials.key.reset();
    ASSERT_TRUE(parameters.pkey);
    EXPECT_EQ(ssh_key_is_private(parameters.pkey.get()), 1);
    EXPECT_EQ(ssh_key_type(parameters.pkey.get()), SSH_KEYTYPE_ED25519);
}

TEST(SshParamsFromHostDefaults, TerminalTypeIsXtermWhenNoneIsConfigured) {
    SshLoginOptions options;
    options.terminal = true;
    EXPECT_EQ(ssh_params_from_host(Host{}, SSHCredentials{}, options).term_type, QStringLiteral("xterm-256color"));
}

}  // namespace
}  // namespace marivelt
