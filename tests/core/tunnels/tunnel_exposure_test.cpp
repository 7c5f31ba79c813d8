/*
 * Runs real tunnels against a temporary sshd to check what they expose and what they report when
 * they cannot work. The sshd tests share one path: start the server, store a host, login and rule
 * in a test database, read the rule back for its id, hand it to a TunnelEngine, then turn the
 * event loop until a state, signal or socket shows the result. They skip themselves when the
 * server does not start or offers no password login. The auto-start test needs none of this and
 * judges plain rule values.
 */
#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_auto_start.h"
#include "core/tunnels/tunnel_engine.h"
#include "support/page_services.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// The local addresses (as /proc writes them) of the IPv4 sockets listening on `port`.
QStringList listening_addresses(int port) {
    // This table covers IPv4 sockets, so a listener bound to ::1 does not show up. An unreadable
    // table gives the same empty list as a port nobody listens on.
    QFile table(QStringLiteral("/proc/net/tcp"));
    QStringList addresses;
    if (!table.open(QIODevice::ReadOnly)) return addresses;
    // The table writes ports as four upper-case hex digits: 8080 is 1F90 and 22 is 0016. Padding
    // and case must match because the comparison below is on text.
    const QString wanted = QStringLiteral("%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The heading row has `st` in this column, and the piece after the last newline has a
        // single field, so both drop out here.
        if (fields.size() < 4 || fields[3] != "0A") continue;  // LISTEN
        const QList<QByteArray> local = fields[1].split(':');
        if (local.size() == 2 && QString::fromLatin1(local[1]) == wanted) addresses << QString::fromLatin1(local[0]);
    }
    return addresses;
}

}  // namespace

// Where the server lets the client choose the address, a remote rule's port stays on the
// server's loopback.
TEST(TunnelExposure, RemoteForwardListensOnLoopbackOnlyWhereTheClientChooses) {
    test::SshdFixture::Options options;
    // Under sshd's other settings the server itself picks loopback or the wildcard address. With
    // this one the listener shows the address the client asked for.
    options.extra_config << QStringLiteral("GatewayPorts clientspecified");
    test::SshdFixture sshd(options);
    if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
    if (sshd.password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
    test::PageServices services;
    PortForwardManager rules(services.db);
    const std::int64_t identity = services.identities->create_identity(QStringLiteral("test"), sshd.user(),
                                                                       QStringLiteral("password"), sshd.password());
    PortForwardRule rule;
    rule.host_id = services.add_host(QStringLiteral("box"), QStringLiteral("ssh"), sshd.port(), identity);
    rule.direction = QStringLiteral("remote");
    rule.remote_port = test::free_port();
    // Nothing connects to the remote port in this test, so it does not matter whether port 9
    // answers.
    rule.local_port = 9;
    services.known_hosts->add_host_key(sshd.host(), sshd.port(), QStringLiteral("ssh-ed25519"),
                                       sshd.host_key_fingerprints().value(0));
    // The rule gets its id from the database, and querying and stopping the tunnel go by that id,
    // hence the read back.
    rule = *rules.get_rule(rules.create_rule(rule));
    TunnelEngine engine(*services.hosts, *services.store, *services.identities, *services.keychain,
                        *services.known_hosts, services.workers);
    engine.start_tunnel(rule);
    const auto state = [&] { return engine.get_tunnel_info(*rule.id)->state; };
    // ERROR ends the wait too, so a failed start shows its message in the next assertion at once
    // instead of after 20 seconds.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return state() == TunnelState::ACTIVE || state() == TunnelState::ERROR; }, 20000));
    ASSERT_EQ(state(), TunnelState::ACTIVE)
        << engine.get_tunnel_info(*rule.id)->error_message.value_or("").toStdString();
    EXPECT_EQ(listening_addresses(*rule.remote_port), QStringList{"0100007F"});  // 127.0.0.1, not 0.0.0.0

    // The cancel names the same address: the port is given up.
    engine.stop_tunnel(*rule.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening_addresses(*rule.remote_port).isEmpty(); }, 20000));
}

TEST(TunnelExposure, OnlyRulesOnLoopbackStartOnTheirOwn) {
    const struct {
        const char* bind_address;
        bool auto_start;
        bool starts;
    } cases[] = {
        {"127.0.0.1", true, true}, {"127.8.9.10", true, true}, {"localhost", true, true},
        {"::1", true, true},       {"0.0.0.0", true, false},   {"192.168.1.20", true, false},
        {"", true, false},         {"::", true, false},        {"127.0.0.1", false, false},
    };
    for (const auto& c : cases) {
        PortForwardRule rule;
        rule.id = 1;
        rule.bind_address = QString::fromLatin1(c.bind_address);
        rule.auto_start = c.auto_start;
        EXPECT_EQ(TunnelAutoStart::may_start(rule), c.starts) << c.bind_address << " " << c.auto_start;
    }
}

// A local tunnel whose server refuses every forwarded connection stays active, but says so:
// its info carries the refusal and one warning goes out for the run of refusals.
TEST(TunnelExposure, RefusedForwardedConnectionsAreReportedOnce) {
    test::SshdFixture::Options options;
    // `remote` permits remote forwards alone, so the login succeeds and the refusal comes later,
    // when the tunnel asks for a connection to its target.
    options.extra_config << QStringLiteral("AllowTcpForwarding remote");
    test::SshdFixture sshd(options);
    if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
    if (sshd.password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
    test::PageServices services;
    PortForwardManager rules(services.db);
    PortForwardRule rule;
    rule.host_id = services.add_sshd_host(sshd).host;
    rule.local_port = test::free_port();
    rule.remote_host = QStringLiteral("127.0.0.1");
    rule.remote_port = test::free_port();
    rule = *rules.get_rule(rules.create_rule(rule));
    TunnelEngine engine(*services.hosts, *services.store, *services.identities, *services.keychain,
                        *services.known_hosts, services.workers);
    QStringList warnings;
    QObject::connect(&engine, &TunnelEngine::tunnel_warning, &engine,
                     [&](std::int64_t, const QString& message) { warnings << message; });
    engine.start_tunnel(rule);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.get_tunnel_info(*rule.id)->state == TunnelState::ACTIVE; }, 20000));
    // An empty answer means the client got no data back. Five attempts in a row give a second
    // warning ample chance to appear.
    for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(test::exchange(rule.local_port, "hello"), QByteArray());
    // Each refusal is reported before its client is closed: all reports are queued by now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !warnings.isEmpty(); }, 20000));
    // Delivers whatever is still queued, so that a surplus warning would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(warnings.size(), 1) << warnings.join("\n").toStdString();
    const TunnelInfo info = *engine.get_tunnel_info(*rule.id);
    EXPECT_EQ(info.state, TunnelState::ACTIVE);
    ASSERT_TRUE(info.error_message.has_value());
    // The last refusal, which names its destination.
    const QString target =
        QStringLiteral("The server does not allow forwarding to 127.0.0.1:%1").arg(*rule.remote_port);
    EXPECT_TRUE(info.error_message->startsWith(target)) << info.error_message->toStdString();
    EXPECT_TRUE(warnings.value(0).startsWith(target)) << warnings.value(0).toStdString();
    engine.stop_tunnel(*rule.id);
}

// With the vault locked the stored login cannot be read: the tunnel says so instead of trying
// the local user name.
TEST(TunnelExposure, LockedVaultNamesTheCauseInsteadOfLoggingInAsTheLocalUser) {
    test::SshdFixture sshd;
    if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
    if (sshd.password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
    test::PageServices services;
    PortForwardManager rules(services.db);
    PortForwardRule rule;
    rule.host_id = services.add_sshd_host(sshd).host;
    rule.local_port = test::free_port();
    rule.remote_host = QStringLiteral("127.0.0.1");
    rule.remote_port = test::free_port();
    rule = *rules.get_rule(rules.create_rule(rule));
    // Locked after the login and the rule are stored and before the engine exists, so the start is
    // what meets the closed vault.
    services.store->lock();
    TunnelEngine engine(*services.hosts, *services.store, *services.identities, *services.keychain,
                        *services.known_hosts, services.workers);
    QString error;
    QObject::connect(&engine, &TunnelEngine::tunnel_error, &engine,
                     [&](std::int64_t, const QString& message) { error = message; });
    engine.start_tunnel(rule);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error.isEmpty(); }, 20000));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Vault is locked — unlock it to connect"))) << error.toStdString();
    // sshd logs this phrase for a login name that has no account.
    EXPECT_FALSE(sshd.server_log().contains("Invalid user")) << sshd.server_log().right(2000).toStdString();
}
