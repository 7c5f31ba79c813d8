/*
 * Drives a TunnelEngine through real SSH logins to a test sshd and real TCP peers on loopback, and
 * judges it by the bytes that come through, its state signals, its records and the server's log.
 * The fixture stores rules in a database, starts them by id and collects the engine's signals in
 * two maps keyed by that id. Work happens on the engine's own threads while the test thread turns
 * the Qt event loop in its waits; queued signals arrive only then. The later tests need Linux,
 * since they find the server's session processes through /proc.
 */
#include "core/tunnels/tunnel_engine.h"

#include "core/records/port_forward_manager.h"
#include "support/page_services.h"
#include "support/refusing_port.h"
#include "support/sshd_suite.h"
#include "support/task_runner.h"
#include "support/tcp_peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <thread>

using namespace marivelt;
using marivelt::test::exchange;
using test::TcpServer;

namespace {

// The fixed seed gives the same bytes on each run, and a shorter result is a prefix of a longer
// one. The buffer is filled in whole 32-bit words, so size has to be a multiple of 4: with 10,
// only 8 bytes would be set and the last two left uninitialised.
QByteArray random_bytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

// Large streams are compared by digest, so a mismatch prints 32 bytes instead of megabytes.
QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Counts the line sshd writes for a successful password login; logins by any other method would
// not be seen.
int count_logins(const QByteArray& log) {
    return static_cast<int>(log.count("Accepted password for"));
}

}  // namespace

// Gives each test a fresh database, one stored host for the suite's sshd and a new engine. The
// signal handlers write to the maps without a lock because the engine is also the connection's
// context object, so they run on the test's thread. The tests need password logins, and are
// skipped where the server offers none.
class TunnelEngineTest : public test::SshdSuiteOver<> {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before sshd is used.
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        services = std::make_unique<test::PageServices>();
        rules = std::make_unique<PortForwardManager>(services->db);
        // The server's key has to be trusted from here on, or every start would end with the "not
        // trusted yet" error that StartFailuresNameTheirCause provokes by emptying known_hosts.
        host_id = services->add_sshd_host(*sshd).host;
        engine = std::make_unique<TunnelEngine>(*services->hosts, *services->store, *services->identities,
                                                *services->keychain, *services->known_hosts, services->workers);
        QObject::connect(engine.get(), &TunnelEngine::tunnel_error, engine.get(),
                         [this](std::int64_t rule_id, const QString& message) { errors[rule_id] << message; });
        QObject::connect(engine.get(), &TunnelEngine::tunnel_state_changed, engine.get(),
                         [this](std::int64_t rule_id, const QString& state) { states[rule_id] << state; });
    }
    void TearDown() override {
        // Members are destroyed in reverse order, which would take the errors and states maps away
        // before the engine whose handlers write to them. Ending the engine here keeps both maps
        // and the services alive until its last signal.
        engine.reset();
        // Turns the event loop once, so that events posted while the engine was ending are handled
        // before the services go.
        QTest::qWait(0);
    }

    // A host_id of 0 means the fixture's host. The rule is read back after the insert because the
    // tests dereference its id, which the database gives.
    PortForwardRule store(PortForwardRule rule) {
        if (rule.host_id == 0) rule.host_id = host_id;
        return *rules->get_rule(rules->create_rule(rule));
    }
    PortForwardRule local_rule(int local_port, int target_port) {
        PortForwardRule rule;
        rule.label = QStringLiteral("local %1").arg(local_port);
        rule.local_port = local_port;
        rule.remote_host = QStringLiteral("127.0.0.1");
        rule.remote_port = target_port;
        return store(rule);
    }
    // The ports swap their roles against local_rule: remote_port is where the server listens and
    // local_port is the target on this side. With remote_rule(server_port, echo.port()), a client
    // of server_port reaches the echo server.
    PortForwardRule remote_rule(int server_port, int local_port) {
        PortForwardRule rule;
        rule.label = QStringLiteral("remote %1").arg(server_port);
        rule.direction = QStringLiteral("remote");
        rule.local_port = local_port;
        rule.remote_port = server_port;
        return store(rule);
    }

    // An id without a record also reads as STOPPED. Tests that must tell a stopped tunnel from an
    // unknown one ask get_tunnel_info themselves.
    TunnelState state_of(const PortForwardRule& rule) const {
        const auto info = engine->get_tunnel_info(*rule.id);
        return info ? info->state : TunnelState::STOPPED;
    }
    // Turns the event loop while it polls, which also delivers the queued signals. It looks for
    // one state only, so a tunnel that fails instead uses up the whole timeout before this returns
    // false.
    bool wait_for(const PortForwardRule& rule, TunnelState state, int timeout_ms = 20000) {
        return QTest::qWaitFor([&] { return state_of(rule) == state; }, timeout_ms);
    }
    bool start_and_wait(const PortForwardRule& rule) {
        engine->start_tunnel(rule);
        return wait_for(rule, TunnelState::ACTIVE);
    }

    std::unique_ptr<test::PageServices> services;
    std::unique_ptr<PortForwardManager> rules;
    std::unique_ptr<TunnelEngine> engine;
    std::int64_t host_id = 0;
    // Messages by rule id, in the order received. Reading an id that never failed creates an empty
    // list, so tests can join or compare it without a lookup first.
    std::map<std::int64_t, QStringList> errors;
    // State names by rule id, in the order received. Tests clear the map to see only the
    // transitions of their next step.
    std::map<std::int64_t, QStringList> states;
};

TEST_F(TunnelEngineTest, LocalTunnelsOfOneHostShareOneLoginAndCarryLargeStreams) {
    TcpServer echo(TcpServer::echo);
    // The log may already hold logins from before this test, so only the difference to this count
    // is judged.
    const int logins_before = count_logins(sshd->server_log());
    const PortForwardRule first = local_rule(test::free_port(), echo.port());
    const PortForwardRule second = local_rule(test::free_port(), echo.port());
    // Both starts go out before either tunnel is up, so the second has to join a login still under
    // way instead of opening its own.
    engine->start_tunnel(first);
    engine->start_tunnel(second);
    ASSERT_TRUE(wait_for(first, TunnelState::ACTIVE)) << errors[*first.id].join("; ").toStdString();
    ASSERT_TRUE(wait_for(second, TunnelState::ACTIVE)) << errors[*second.id].join("; ").toStdString();
    EXPECT_EQ(engine->connection_count(), 1);
    EXPECT_EQ(engine->active_count(), 2);
    EXPECT_EQ(states[*first.id], (QStringList{"starting", "active"}));

    // 20 MiB go through each tunnel in both directions at the same time, all over one SSH
    // connection. The joins block this thread, so the forwarding has to go on without its event
    // loop.
    const QByteArray payload = random_bytes(20 * 1024 * 1024);
    QByteArray replies[2];
    std::thread one([&] { replies[0] = exchange(first.local_port, payload); });
    std::thread two([&] { replies[1] = exchange(second.local_port, payload); });
    one.join();
    two.join();
    EXPECT_EQ(sha256(replies[0]), sha256(payload));
    EXPECT_EQ(sha256(replies[1]), sha256(payload));
    // The server's log line may trail the login.
    EXPECT_TRUE(QTest::qWaitFor([&] { return count_logins(sshd->server_log()) - logins_before >= 1; }, 10000))
        << "the server logged the tunnels' login";
    // The wait above ends at the first login. The exact count fails if a second one was logged as
    // well.
    EXPECT_EQ(count_logins(sshd->server_log()) - logins_before, 1);

    // Nothing waits between the stop and the checks: the state has changed and the port is closed
    // by the time stop_tunnel returns. The shared connection stays, because the second tunnel
    // still uses it, and goes with the last stop.
    engine->stop_tunnel(*first.id);
    EXPECT_EQ(state_of(first), TunnelState::STOPPED);
    EXPECT_EQ(test::connect_loopback(first.local_port), -1) << "the stopped tunnel's port is free";
    EXPECT_EQ(exchange(second.local_port, "still there"), QByteArray("still there"));
    EXPECT_EQ(engine->connection_count(), 1);
    engine->stop_tunnel(*second.id);
    EXPECT_EQ(engine->connection_count(), 0);
    EXPECT_EQ(engine->active_count(), 0);
}

// A start under the id of a running tunnel that another rule or host started (an id given again, a
// rule or host changed under it) ends that tunnel and runs the one asked for; the same rule and host
// again change nothing.
TEST_F(TunnelEngineTest, AStartUnderARunningIdOfAnotherRuleOrHostRunsTheOneAskedFor) {
    TcpServer echo(TcpServer::echo);
    const PortForwardRule first = local_rule(test::free_port(), echo.port());
    ASSERT_TRUE(start_and_wait(first)) << errors[*first.id].join("; ").toStdString();
    states.clear();
    // Only the label differs; id, sync_uuid and host are those of the running tunnel, so no state
    // signal may come.
    PortForwardRule relabelled = first;
    relabelled.label = QStringLiteral("renamed");
    engine->start_tunnel(relabelled);
    EXPECT_TRUE(states.empty());

    // The id stays while sync_uuid and port change, which makes this another rule under the same
    // number. The end of the old tunnel and the start of the new one are therefore recorded under
    // one key, in that order.
    PortForwardRule other = first;
    other.sync_uuid = QStringLiteral("0d7c4a55-0a5e-4b8f-9f39-2c8d2f0e6b11");
    other.local_port = test::free_port();
    engine->start_tunnel(other);
    ASSERT_TRUE(wait_for(other, TunnelState::ACTIVE)) << errors[*other.id].join("; ").toStdString();
    EXPECT_EQ(states[*first.id], (QStringList{"stopping", "stopped", "starting", "active"}));
    EXPECT_EQ(test::connect_loopback(first.local_port), -1) << "the earlier tunnel's port is free";
    EXPECT_EQ(exchange(other.local_port, "new"), QByteArray("new"));

    // The host now logs in with another identity (of the same user, so that the login still works).
    Host host = *services->hosts->get_host(host_id);
    host.ssh_identity_id = services->identities->create_identity(QStringLiteral("again"), sshd->user(),
                                                                 QStringLiteral("password"), sshd->password());
    services->hosts->update_host(host);
    states.clear();
    // The rule passed is unchanged and only the stored host differs, so the restart shows that the
    // engine compares the host as it is stored now with the one the tunnel runs on.
    engine->start_tunnel(other);
    ASSERT_TRUE(wait_for(other, TunnelState::ACTIVE)) << errors[*other.id].join("; ").toStdString();
    EXPECT_EQ(states[*other.id], (QStringList{"stopping", "stopped", "starting", "active"}));
    engine->stop_all();
}

// The quit's stop: the window's thread keeps turning while the tunnels' threads end.
TEST_F(TunnelEngineTest, AnAwaitedStopOfAllLeavesEveryPortAndConnectionClosed) {
    TcpServer echo(TcpServer::echo);
    const PortForwardRule first = local_rule(test::free_port(), echo.port());
    const PortForwardRule second = local_rule(test::free_port(), echo.port());
    ASSERT_TRUE(start_and_wait(first)) << errors[*first.id].join("; ").toStdString();
    ASSERT_TRUE(start_and_wait(second)) << errors[*second.id].join("; ").toStdString();
    // A client in the middle of its exchange holds a forwarding thread.
    const int client = test::connect_loopback(first.local_port);
    ASSERT_GE(client, 0);
    // The client neither ends its side nor reads, so nothing but the stop can end this connection.
    test::send_all(client, "half", 4);
    const marivelt::testing::TaskOutcome<bool> outcome = marivelt::testing::run_task(engine->stop_all_async());
    EXPECT_TRUE(outcome.value) << outcome.error.toStdString();
    for (const PortForwardRule& rule : {first, second}) {
        EXPECT_EQ(state_of(rule), TunnelState::STOPPED);
        // The list also holds the earlier "starting" and "active"; with those four entries, mid(2)
        // leaves the last two.
        EXPECT_EQ(states[*rule.id].mid(states[*rule.id].size() - 2), (QStringList{"stopping", "stopped"}));
        EXPECT_EQ(test::connect_loopback(rule.local_port), -1);
    }
    EXPECT_EQ(engine->connection_count(), 0);
    // The echo of the four bytes may or may not have come back before the stop, so any size from 0
    // to 4 is right. That the read returns at all shows the connection was ended.
    EXPECT_LE(test::read_to_end(client).size(), 4);  // the tunnel ended the client's connection
    ::close(client);
}

// A client that sends, ends its side, then reads gets the whole reply; a target that
// answers and closes at once loses nothing either.
TEST_F(TunnelEngineTest, HalfClosedConnectionsKeepTheirRepliesBothWays) {
    TcpServer echo(TcpServer::echo);
    const QByteArray banner = random_bytes(3 * 1024 * 1024);
    // Sends 3 MiB without reading and shuts both directions at once, so the tunnel can see the
    // target's end while it still holds data for the client. The handler refers to banner, which
    // is declared first and so outlives the server.
    TcpServer closer([&](int fd) {
        test::send_all(fd, banner.constData(), static_cast<size_t>(banner.size()));
        ::shutdown(fd, SHUT_RDWR);
    });
    const PortForwardRule local = local_rule(test::free_port(), echo.port());
    const PortForwardRule local_closing = local_rule(test::free_port(), closer.port());
    const int server_port = test::free_port();
    const PortForwardRule remote = remote_rule(server_port, echo.port());
    const int closing_server_port = test::free_port();
    const PortForwardRule remote_closing = remote_rule(closing_server_port, closer.port());
    // The four rules pair each direction with each way of ending: a client that finishes sending
    // first, and a target that closes first.
    for (const auto* rule : {&local, &local_closing, &remote, &remote_closing})
        ASSERT_TRUE(start_and_wait(*rule)) << errors[*rule->id].join("; ").toStdString();

    const QByteArray payload = random_bytes(2 * 1024 * 1024);
    EXPECT_EQ(sha256(exchange(local.local_port, payload)), sha256(payload));
    EXPECT_EQ(sha256(exchange(server_port, payload)), sha256(payload));
    for (int port : {local_closing.local_port, closing_server_port}) {
        const int fd = test::connect_loopback(port);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sha256(test::read_to_end(fd)), sha256(banner)) << port;
        ::close(fd);
    }
    EXPECT_EQ(engine->get_tunnel_info(*local.id)->state, TunnelState::ACTIVE);
    // The count can fall a little after the client has seen the end of its stream, so it is
    // polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine->get_tunnel_info(*local.id)->active_channels == 0; }, 10000))
        << "ended connections are counted out";
}

// Both forwards arrive on one SSH connection, so the engine has to match each incoming channel to
// its rule. The targets answer with different words, which makes a mix-up visible in the reply.
TEST_F(TunnelEngineTest, TwoRemoteRulesOnOneConnectionGetOnlyTheirOwnConnections) {
    TcpServer alpha([](int fd) {
        test::send_all(fd, "alpha", 5);
        ::shutdown(fd, SHUT_WR);
    });
    TcpServer beta([](int fd) {
        test::send_all(fd, "beta", 4);
        ::shutdown(fd, SHUT_WR);
    });
    const int port_a = test::free_port();
    const int port_b = test::free_port();
    const PortForwardRule a = remote_rule(port_a, alpha.port());
    const PortForwardRule b = remote_rule(port_b, beta.port());
    ASSERT_TRUE(start_and_wait(a)) << errors[*a.id].join("; ").toStdString();
    ASSERT_TRUE(start_and_wait(b)) << errors[*b.id].join("; ").toStdString();
    EXPECT_EQ(engine->connection_count(), 1);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(exchange(port_a, {}), QByteArray("alpha"));
        EXPECT_EQ(exchange(port_b, {}), QByteArray("beta"));
    }
    // Cancelling one forward must leave the other, and the connection they share, working.
    engine->stop_tunnel(*a.id);
    EXPECT_EQ(exchange(port_b, {}), QByteArray("beta"));
    // The server stops listening once the cancel has gone through.
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::connect_loopback(port_a) < 0; }, 10000));
}

TEST_F(TunnelEngineTest, StartFailuresNameTheirCause) {
    const test::RefusingPort refusing;
    // Holds the port for as long as the cases run, so that the third one fails to bind it.
    const int busy_listener = test::listen_loopback();
    const int busy_port = test::port_of(busy_listener);

    PortForwardRule dynamic;
    dynamic.direction = QStringLiteral("dynamic");
    dynamic.local_port = 1080;
    PortForwardRule missing = local_rule(test::free_port(), refusing.port());
    // The stored row keeps the real host; only the copy handed to the engine names host 999.
    missing.host_id = 999;
    const QString unknown = QStringLiteral(
                                "The host key of 127.0.0.1:%1 is not trusted yet: open a terminal to this "
                                "host once to check and accept its key.")
                                .arg(sshd->port());
    const QString changed = QStringLiteral(
                                "The host key of 127.0.0.1:%1 has changed since it was trusted, which can "
                                "mean that someone is intercepting the connection: open a terminal to "
                                "this host to check the new key.")
                                .arg(sshd->port());
    const QString trusted = sshd->host_key_fingerprints().value(0);

    // One failing start: the rule, the exact message expected and an optional step that runs just
    // before the start.
    struct Case {
        PortForwardRule rule;
        QString message;
        std::function<void()> before{};
    };
    // The order matters. The first three cases run while the server's key is trusted, the fourth
    // empties known_hosts and the fifth builds on that. The checks after the loop also pick cases
    // 0 and 2 by position.
    const Case cases[] = {
        {store(dynamic), "SOCKS5 dynamic forwarding is not yet supported."},
        {missing, "Host 999 not found."},
        {local_rule(busy_port, refusing.port()),
         QStringLiteral("Cannot bind 127.0.0.1:%1 — Address already in use").arg(busy_port)},
        {local_rule(test::free_port(), refusing.port()), unknown,
         [&] { services->db.execute("DELETE FROM known_hosts", {}); }},
        {local_rule(test::free_port(), refusing.port()), changed,
         [&] {
             // The case before emptied the table, so this wrong fingerprint is the one key known
             // for the server. That turns "not trusted yet" into "has changed".
             services->known_hosts->add_host_key(sshd->host(), sshd->port(), QStringLiteral("ssh-ed25519"),
                                                 QStringLiteral("SHA256:not-the-servers-key"));
         }},
    };
    for (const Case& c : cases) {
        if (c.before) c.before();
        engine->start_tunnel(c.rule);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !errors[*c.rule.id].isEmpty(); }, 20000));
        // Each case has a rule of its own, so its list starts empty and must now hold this one
        // message and nothing else.
        EXPECT_EQ(errors[*c.rule.id], QStringList{c.message});
        // value() gives an empty string when no state was recorded, so a missing signal fails the
        // comparison instead of reading out of range.
        EXPECT_EQ(states[*c.rule.id].value(states[*c.rule.id].size() - 1), QStringLiteral("error"));
        EXPECT_FALSE(engine->is_running(*c.rule.id));
    }
    EXPECT_FALSE(engine->get_tunnel_info(*cases[0].rule.id)) << "a refused dynamic rule leaves no record";
    // A tunnel that failed keeps its record, and with it the message, until it is stopped.
    EXPECT_EQ(engine->get_tunnel_info(*cases[2].rule.id)->error_message, cases[2].message);
    EXPECT_EQ(engine->connection_count(), 0) << "failed tunnels hold no connection";
    ::close(busy_listener);
    services->known_hosts->add_host_key(sshd->host(), sshd->port(), QStringLiteral("ssh-ed25519"), trusted);

    // A stop moves an error to stopped and clears its message.
    engine->stop_tunnel(*cases[2].rule.id);
    EXPECT_EQ(state_of(cases[2].rule), TunnelState::STOPPED);
    EXPECT_FALSE(engine->get_tunnel_info(*cases[2].rule.id)->error_message);
}

// Needs a server with its own configuration, so it builds one here instead of using the suite's.
// With "AllowTcpForwarding local", sshd accepts the login but turns down the request to listen for
// a remote rule.
TEST(TunnelEngineRefusedForward, AServerThatAllowsOnlyLocalForwardsRefusesRemoteRules) {
    test::SshdFixture::Options options;
    options.extra_config << QStringLiteral("AllowTcpForwarding local");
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
    // The forward is refused, so no connection is ever passed on and nothing has to listen on this
    // port.
    rule.local_port = 9;
    // Without a trusted key the start would end at the host key check and never reach the forward
    // request.
    services.known_hosts->add_host_key(sshd.host(), sshd.port(), QStringLiteral("ssh-ed25519"),
                                       sshd.host_key_fingerprints().value(0));
    rule = *rules.get_rule(rules.create_rule(rule));
    TunnelEngine engine(*services.hosts, *services.store, *services.identities, *services.keychain,
                        *services.known_hosts, services.workers);
    QString error;
    QObject::connect(&engine, &TunnelEngine::tunnel_error, &engine,
                     [&](std::int64_t, const QString& message) { error = message; });
    engine.start_tunnel(rule);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error.isEmpty(); }, 20000));
    // Only the prefix is fixed; the reason that follows it is left open.
    EXPECT_TRUE(error.startsWith("Remote forward request failed: ")) << error.toStdString();
    EXPECT_EQ(engine.connection_count(), 0);
}

// The ids of a process's children.
QList<int> children_of(const QByteArray& pid) {
    // Linux lists here the children of the process's main thread, separated by spaces. If the
    // process has already gone, the file does not open and the result is empty.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(QString::fromLatin1(pid)));
    QList<int> result;
    if (!children.open(QIODevice::ReadOnly)) return result;
    for (const QByteArray& child : children.readAll().trimmed().split(' ')) {
        // A process without children gives an empty text, which split turns into one empty piece;
        // toInt would make that pid 0.
        if (!child.isEmpty()) result << child.toInt();
    }
    return result;
}

// Kills the server's session processes (all descendants of the test's own sshd) by their ids.
void kill_sessions(const test::SshdFixture& sshd) {
    QFile pid_file(sshd.dir() + "/sshd.pid");
    ASSERT_TRUE(pid_file.open(QIODevice::ReadOnly));
    // The walk starts below the pid in the file and never adds that pid itself, so the listening
    // server survives and can take the new login at the end of the test.
    QList<int> pending = children_of(pid_file.readAll().trimmed());
    QList<int> all;
    // All descendants are collected before any is killed. Killing a parent first would give its
    // children another parent, and the walk would no longer find them.
    while (!pending.isEmpty()) {
        const int pid = pending.takeFirst();
        all << pid;
        pending << children_of(QByteArray::number(pid));
    }
    for (int pid : all) ::kill(pid, SIGKILL);
}

TEST_F(TunnelEngineTest, ALostServerEndsLocalAndRemoteTunnelsWithinSeconds) {
    TcpServer echo(TcpServer::echo);
    const PortForwardRule local = local_rule(test::free_port(), echo.port());
    const PortForwardRule remote = remote_rule(test::free_port(), echo.port());
    ASSERT_TRUE(start_and_wait(local)) << errors[*local.id].join("; ").toStdString();
    ASSERT_TRUE(start_and_wait(remote)) << errors[*remote.id].join("; ").toStdString();
    const int live = test::connect_loopback(local.local_port);
    ASSERT_GE(live, 0);
    // Limits each recv to five seconds, so a connection that is never ended fails the test instead
    // of hanging it. The errno would then differ from the ECONNRESET expected below.
    const timeval patience{5, 0};
    ::setsockopt(live, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // Carried once, so its channel is open before the server goes.
    char echoed = 0;
    ASSERT_TRUE(test::send_all(live, "x", 1));
    ASSERT_EQ(::recv(live, &echoed, 1, 0), 1);

    kill_sessions(*sshd);
    // The end of the server's socket is seen at once and every accept loop looks at it at
    // least once a second, where a keep-alive (60 s here, lost after three unanswered) would
    // take minutes. The bound tells the two apart while leaving room for a loaded machine.
    // The errors come from the tunnel threads as queued signals, after the state has changed.
    const bool both_ended = QTest::qWaitFor(
        [&] {
            return state_of(local) == TunnelState::ERROR && state_of(remote) == TunnelState::ERROR &&
                   !errors[*local.id].isEmpty() && !errors[*remote.id].isEmpty();
        },
        10000);
    EXPECT_TRUE(both_ended) << "no keep-alive is needed to notice the lost server";
    EXPECT_EQ(errors[*local.id], QStringList{"SSH connection lost."});
    EXPECT_EQ(errors[*remote.id], QStringList{"SSH connection lost."});
    EXPECT_EQ(engine->connection_count(), 0);
    // Its forwarded connection ended too, as an error: a reset, not an end of stream the client
    // could take for a complete answer.
    char byte = 0;
    const ssize_t received = ::recv(live, &byte, 1, 0);
    // Saved at once, because the checks that follow may make calls that change errno.
    const int received_errno = errno;
    EXPECT_EQ(received, -1);
    EXPECT_EQ(received_errno, ECONNRESET) << std::strerror(received_errno);
    ::close(live);

    // Stopping after the error gives nothing back twice; a new start logs in again.
    engine->stop_all();
    EXPECT_EQ(state_of(local), TunnelState::STOPPED);
    EXPECT_EQ(engine->connection_count(), 0);
    // The sessions were killed but not the listener, so the engine can log in afresh and carry
    // data again.
    ASSERT_TRUE(start_and_wait(local)) << errors[*local.id].join("; ").toStdString();
    EXPECT_EQ(exchange(local.local_port, "again"), QByteArray("again"));
}

TEST_F(TunnelEngineTest, AStopWhileConnectingToASilentServerEndsStopped) {
    const int silent = test::listen_loopback();  // accepts in the kernel, never says a word
    // The TCP connection succeeds but no SSH greeting ever follows, which keeps the tunnel in its
    // starting state for as long as the test needs.
    const std::int64_t silent_host =
        services->add_host(QStringLiteral("silent"), QStringLiteral("ssh"), test::port_of(silent));
    PortForwardRule rule;
    rule.host_id = silent_host;
    rule.local_port = test::free_port();
    rule = store(rule);
    engine->start_tunnel(rule);
    engine->start_tunnel(rule);  // already starting: nothing
    EXPECT_EQ(states[*rule.id], QStringList{"starting"});
    QTest::qWait(300);
    EXPECT_TRUE(engine->is_running(*rule.id));
    // A connection counts from the moment it is being made, not only once the login is done.
    EXPECT_EQ(engine->connection_count(), 1);

    // The stop reports "stopped" without waiting for the server. The wait below gives the
    // cancelled connect time to end, and its late result must neither change the state nor raise
    // an error.
    engine->stop_tunnel(*rule.id);
    EXPECT_EQ(states[*rule.id], (QStringList{"starting", "stopping", "stopped"}));
    EXPECT_EQ(engine->connection_count(), 0);
    QTest::qWait(300);  // the cancelled connect ends
    EXPECT_EQ(state_of(rule), TunnelState::STOPPED);
    EXPECT_TRUE(errors[*rule.id].isEmpty());
    const int rebind = test::listen_loopback(rule.local_port);
    EXPECT_GE(rebind, 0) << "the rule's port was never taken";
    ::close(rebind);
    ::close(silent);
}

// A burst of clients larger than any small listen queue: every one is carried, none reset.
TEST_F(TunnelEngineTest, ClientsConnectingAllAtOnceEachGetTheirWholeEcho) {
    TcpServer echo(TcpServer::echo);
    const PortForwardRule local = local_rule(test::free_port(), echo.port());
    const int server_port = test::free_port();
    const PortForwardRule remote = remote_rule(server_port, echo.port());
    ASSERT_TRUE(start_and_wait(local)) << errors[*local.id].join("; ").toStdString();
    ASSERT_TRUE(start_and_wait(remote)) << errors[*remote.id].join("; ").toStdString();

    constexpr int CLIENTS = 100;
    std::vector<QByteArray> payloads;
    // The sizes run from 65536 bytes for client 0 to 65932 for client 99. All payloads share one
    // seed, so they differ in length alone, which is enough to expose a reply given to the wrong
    // client. Steps of 4 keep random_bytes to whole words.
    for (int i = 0; i < CLIENTS; ++i) payloads.push_back(random_bytes(64 * 1024 + 4 * i));
    for (int port : {local.local_port, server_port}) {
        // Sized before the threads start, so each one writes its own element and no lock is
        // needed.
        std::vector<QByteArray> replies(CLIENTS);
        std::atomic<int> not_ready{CLIENTS};
        std::vector<std::thread> clients;
        for (int i = 0; i < CLIENTS; ++i) {
            // The index is copied because the loop goes on changing it; the rest is taken by
            // reference and lives until the joins.
            clients.emplace_back([&, i] {
                // Works as a barrier: each thread counts itself in and spins until the count falls
                // from 100 to 0, so no client connects before all of them are running.
                not_ready.fetch_sub(1);
                while (not_ready.load() > 0) std::this_thread::yield();
                replies[i] = exchange(port, payloads[i]);
            });
        }
        for (auto& client : clients) client.join();
        int wrong = 0;
        // Adds the mismatches up to one number, so a failure does not print replies of 64 KiB.
        for (int i = 0; i < CLIENTS; ++i) wrong += replies[i] == payloads[i] ? 0 : 1;
        EXPECT_EQ(wrong, 0) << "clients without their echo through port " << port;
    }
}
