// A sync that removes or rewrites a running tunnel's rule or host, on another device, takes the
// tunnel down on this one: nothing goes on forwarding to a server no row names any more, and a
// rule that arrived in the same run is never mistaken for the one running.
#include "core/records/host_manager.h"
#include "core/records/known_hosts.h"
#include "core/records/port_forward_manager.h"
#include "core/secrets/keychain.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "core/tunnels/orphan_tunnel_stopper.h"
#include "core/tunnels/tunnel_engine.h"
#include "support/sshd_suite.h"
#include "support/sync_two_devices_test.h"
#include "support/tcp_peers.h"

#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>

namespace marivelt::testing {
namespace {

// Gives each test two synced devices with different parts to play: `a` owns the tunnel engine and
// runs the tunnels, while `b` has record managers alone and makes the edits. An edit reaches `a`
// through b.sync() followed by pull_on_a(), which also stops the tunnels the edit has orphaned.
class TunnelRulesSyncTest : public test::SshdSuiteOver<SyncTwoDevicesTest> {
public:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        // A skip inside the base SetUp returns from that function alone. Without this check the
        // lines below would go on to use a server that may not be there.
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        a.credentials->set_master_password("correct horse");
        // `b` can unlock only once it has the vault key made on `a`, so it does so when a sync
        // reports the key. Both sides must use the same password.
        QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed,
                         [this] { b.credentials->unlock("correct horse"); });
        for (SyncDevice* device : {&a, &b}) {
            device->engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
        }
        a_hosts = std::make_unique<HostManager>(*a.database);
        a_rules = std::make_unique<PortForwardManager>(*a.database);
        b_hosts = std::make_unique<HostManager>(*b.database);
        b_rules = std::make_unique<PortForwardManager>(*b.database);
        keychain = std::make_unique<Keychain>(*a.database, *a.credentials);
        known_hosts = std::make_unique<KnownHostsManager>(*a.database);
        known_hosts->add_host_key(sshd->host(), sshd->port(), QStringLiteral("ssh-ed25519"),
                                  sshd->host_key_fingerprints().value(0));
        identity = a.identities->create_identity(QStringLiteral("test"), sshd->user(), QStringLiteral("password"),
                                                 sshd->password());
        engine = std::make_unique<TunnelEngine>(*a_hosts, *a.credentials, *a.identities, *keychain, *known_hosts,
                                                harness.workers);
        // States are kept in the order they were signalled, per rule, because a short-lived one
        // such as "starting" may be over before a test looks.
        QObject::connect(engine.get(), &TunnelEngine::tunnel_state_changed, engine.get(),
                         [this](std::int64_t rule_id, const QString& state) { states[rule_id] << state; });
        orphans = std::make_unique<OrphanTunnelStopper>(*engine, *a_rules, *a_hosts);
    }
    void TearDown() override {
        // The stopper was built on the engine and the engine on the managers, so they go in that
        // order. After a skipped SetUp both pointers are null and reset() does nothing.
        orphans.reset();
        engine.reset();
        QTest::qWait(0);
    }

    // A host on the test server with a rule to the echo server, on both devices; its tunnel runs on `a`.
    struct Running {
        // The uuids name the same rows on both devices, whereas `rule_id` is valid in a's database
        // alone.
        QString host_uuid;
        QString rule_uuid;
        std::int64_t rule_id = 0;
        int local_port = 0;
    };
    Running run_tunnel(const QString& label) {
        Host host;
        host.label = label;
        host.address = QStringLiteral("127.0.0.1");
        host.ssh_port = sshd->port();
        host.ssh_identity_id = identity;
        const std::int64_t host_id = a_hosts->create_host(host);
        PortForwardRule rule;
        rule.label = label;
        rule.host_id = host_id;
        rule.local_port = test::free_port();
        rule.remote_host = QStringLiteral("127.0.0.1");
        rule.remote_port = echo.port();
        Running running;
        running.rule_id = a_rules->create_rule(rule);
        running.local_port = rule.local_port;
        // The uuid is in the stored row and not in the local `host`, so the row is read back.
        running.host_uuid = a_hosts->get_host(host_id)->sync_uuid.value_or(QString());
        running.rule_uuid = a_rules->get_rule(running.rule_id)->sync_uuid.value_or(QString());
        // `a` has to upload before `b` downloads, or `b` would have no rows to edit.
        a.sync();
        b.sync();
        engine->start_tunnel(*a_rules->get_rule(running.rule_id));
        // EXPECT, since ASSERT cannot be used in a function that returns a value. A tunnel that
        // failed to start is still returned, so tests check it themselves.
        EXPECT_TRUE(QTest::qWaitFor([&] { return states[running.rule_id].contains("active"); }, 20000))
            << states[running.rule_id].join(", ").toStdString();
        return running;
    }

    // Row ids differ between databases, so rows are found by uuid; 0 stands for "no such row". The
    // table name cannot be a bound parameter and is joined into the text, so pass literals.
    static std::int64_t id_of(SyncDevice& device, const char* table, const QString& uuid) {
        const auto row =
            device.database->fetchone(std::string("SELECT id FROM ") + table + " WHERE sync_uuid = ?", {uuid});
        return row ? (*row)[0].to_int() : 0;
    }

    static bool listens(int port) {
        const int fd = test::connect_loopback(port);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }

    // After a's run, as the program does once a sync completed with changes.
    void pull_on_a() {
        a.sync();
        // A failed ASSERT leaves this helper but not the calling test, which then continues with
        // its orphans not stopped.
        ASSERT_EQ(a.events.last(), "completed") << a.events.join(", ").toStdString();
        orphans->stop_orphans();
    }

    test::TcpServer echo{test::TcpServer::echo};
    std::unique_ptr<HostManager> a_hosts;
    std::unique_ptr<PortForwardManager> a_rules;
    std::unique_ptr<HostManager> b_hosts;
    std::unique_ptr<PortForwardManager> b_rules;
    std::unique_ptr<Keychain> keychain;
    std::unique_ptr<KnownHostsManager> known_hosts;
    std::unique_ptr<TunnelEngine> engine;
    std::unique_ptr<OrphanTunnelStopper> orphans;
    std::int64_t identity = 0;
    std::map<std::int64_t, QStringList> states;
};

// The new rule arrives in the run that deletes the old one's host: it must neither take the old
// rule's id (and with it the running tunnel) nor be reported running; started, it starts.
TEST_F(TunnelRulesSyncTest, AHostDeletedElsewhereTakesItsTunnelAndTheRuleMadeThenIsNotTheOneRunning) {
    const Running old = run_tunnel(QStringLiteral("old"));
    ASSERT_TRUE(listens(old.local_port));

    b_hosts->delete_host(id_of(b, "hosts", old.host_uuid));
    Host other;
    other.label = QStringLiteral("new");
    other.address = QStringLiteral("127.0.0.1");
    other.ssh_port = test::free_port();  // nothing answers there
    PortForwardRule rule;
    rule.label = QStringLiteral("new");
    // Made on `b` before its next sync, so the deletion and the new rule reach `a` together.
    rule.host_id = b_hosts->create_host(other);
    rule.local_port = test::free_port();
    rule.remote_host = QStringLiteral("127.0.0.1");
    rule.remote_port = echo.port();
    const QString new_uuid = b_rules->get_rule(b_rules->create_rule(rule))->sync_uuid.value_or(QString());
    b.sync();
    pull_on_a();

    const std::int64_t new_id = id_of(a, "port_forward_rules", new_uuid);
    ASSERT_NE(new_id, 0) << "the new rule arrived";
    EXPECT_EQ(id_of(a, "port_forward_rules", old.rule_uuid), 0) << "the old rule went with its host";
    // Tunnels are tracked by rule id: had the new rule been given the freed id, the old tunnel
    // would pass for its own.
    EXPECT_NE(new_id, old.rule_id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !listens(old.local_port); }, 10000))
        << "nothing listens on the old rule's port";
    EXPECT_FALSE(engine->is_running(new_id));
    EXPECT_FALSE(engine->is_running(old.rule_id));

    // Cleared so that index 0 below is the first state of this start.
    states[new_id].clear();
    engine->start_tunnel(*a_rules->get_rule(new_id));
    // The event loop has not turned since the start, so the state must be signalled within
    // start_tunnel() itself.
    EXPECT_EQ(states[new_id].value(0), "starting") << "the new rule's start is not taken for the old tunnel";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !engine->is_running(new_id); }, 30000))
        << "its host's server does not answer";
    EXPECT_FALSE(listens(old.local_port));
}

// A rule or host rewritten elsewhere: the tunnel started from the old settings goes.
TEST_F(TunnelRulesSyncTest, ARuleOrHostChangedElsewhereStopsTheTunnelOfTheOldSettings) {
    struct Case {
        const char* name;
        std::function<void(TunnelRulesSyncTest&, const Running&)> change_on_b;
    };
    const Case cases[] = {
        {"the rule points at another target",
         [](TunnelRulesSyncTest& t, const Running& running) {
             PortForwardRule rule = *t.b_rules->get_rule(id_of(t.b, "port_forward_rules", running.rule_uuid));
             // The echo server still holds the old port, so a free one is sure to differ and the
             // rule really changes.
             rule.remote_port = test::free_port();
             t.b_rules->update_rule(rule);
         }},
        {"the host moved to another server",
         [](TunnelRulesSyncTest& t, const Running& running) {
             Host host = *t.b_hosts->get_host(id_of(t.b, "hosts", running.host_uuid));
             host.ssh_port = test::free_port();
             t.b_hosts->update_host(host);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Running running = run_tunnel(QString::fromLatin1(c.name));
        ASSERT_TRUE(listens(running.local_port));
        c.change_on_b(*this, running);
        b.sync();
        pull_on_a();
        // The same id shows that the tunnel went because of its settings, not because its row was
        // missing.
        EXPECT_EQ(id_of(a, "port_forward_rules", running.rule_uuid), running.rule_id) << "the rule is still there";
        // Checked without waiting: stop_orphans() must have taken the tunnel down by the time it
        // returns.
        EXPECT_FALSE(engine->is_running(running.rule_id));
        EXPECT_TRUE(states[running.rule_id].contains("stopped")) << states[running.rule_id].join(", ").toStdString();
        EXPECT_FALSE(listens(running.local_port));
    }
}

// An edit that leaves the tunnel as it is (its label) keeps it running.
TEST_F(TunnelRulesSyncTest, ARelabelledRuleKeepsItsTunnel) {
    const Running running = run_tunnel(QStringLiteral("kept"));
    PortForwardRule rule = *b_rules->get_rule(id_of(b, "port_forward_rules", running.rule_uuid));
    rule.label = QStringLiteral("renamed");
    b_rules->update_rule(rule);
    b.sync();
    pull_on_a();
    // Proves that the edit arrived; otherwise a tunnel still running would show nothing.
    EXPECT_EQ(a_rules->get_rule(running.rule_id)->label, "renamed");
    EXPECT_TRUE(engine->is_running(running.rule_id));
    // The running flag alone could be stale, so data is sent through the tunnel as well.
    EXPECT_EQ(test::exchange(running.local_port, "still there"), QByteArray("still there"));
}

}  // namespace
}  // namespace marivelt::testing
