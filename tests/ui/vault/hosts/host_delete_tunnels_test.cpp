// A host or rule that goes while its tunnel runs takes the tunnel with it: the menu's and the
// editor's Delete, and a sync that removed the rule under the engine.
#include "core/records/host_manager.h"
#include "core/records/port_forward_manager.h"
#include "core/tunnels/orphan_tunnel_stopper.h"
#include "core/tunnels/tunnel_engine.h"
#include "support/page_services.h"
#include "support/sshd_suite.h"
#include "support/tcp_peers.h"
#include "ui/vault/hosts/host_editor_content.h"
#include "ui/vault/hosts/host_list_widget.h"

#include "ui/vault/vault_view_support.h"

#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>
#include <functional>

using namespace marivelt;

namespace {

// Starts one real tunnel over the test sshd, which each case then takes down in its own way. The
// members are public because the cases are lambdas that reach them through a reference to this
// class, where protected access would not compile.
class HostDeleteTunnelsTest : public test::SshdSuiteOver<> {
public:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        // The base SetUp may have skipped, which returns from that function only; going on would
        // use an sshd that may not be there.
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        services = std::make_unique<test::PageServices>();
        rules = std::make_unique<PortForwardManager>(services->db);
        host_id = services->add_sshd_host(*sshd).host;
        engine = std::make_unique<TunnelEngine>(*services->hosts, *services->store, *services->identities,
                                                *services->keychain, *services->known_hosts, services->workers);
        QObject::connect(engine.get(), &TunnelEngine::tunnel_state_changed, engine.get(),
                         [this](std::int64_t, const QString& state) { states << state; });
        // Compares the engine's tunnels with the stored rules and hosts, so it needs all three and
        // is made after them.
        orphans = std::make_unique<OrphanTunnelStopper>(*engine, *rules, *services->hosts);
        PortForwardRule rule;
        rule.label = "echo";
        rule.host_id = host_id;
        rule.local_port = test::free_port();
        rule.remote_host = "127.0.0.1";
        rule.remote_port = echo.port();
        rule_id = rules->create_rule(rule);
        local_port = rule.local_port;
        engine->start_tunnel(*rules->get_rule(rule_id));
        ASSERT_TRUE(QTest::qWaitFor([&] { return states.contains("active"); }, 20000))
            << states.join(", ").toStdString();
    }
    void TearDown() override {
        // Goes before the engine it was built on. The zero wait then handles events that are still
        // pending while the services exist.
        orphans.reset();
        engine.reset();
        QTest::qWait(0);
    }

    // True when a connection to the rule's local port fails. A connection that succeeds is closed
    // again at once.
    bool port_refuses() const {
        const int fd = test::connect_loopback(local_port);
        if (fd >= 0) ::close(fd);
        return fd < 0;
    }

    test::TcpServer echo{test::TcpServer::echo};
    std::unique_ptr<test::PageServices> services;
    std::unique_ptr<PortForwardManager> rules;
    std::unique_ptr<TunnelEngine> engine;
    std::unique_ptr<OrphanTunnelStopper> orphans;
    std::int64_t host_id = 0;
    std::int64_t rule_id = 0;
    int local_port = 0;
    QStringList states;
};

// Runs each way of removal against a live tunnel and applies the same checks after it. `host_gone`
// tells whether the host is expected to go along with the rule.
TEST_F(HostDeleteTunnelsTest, TheTunnelStopsWhenItsHostOrRuleGoes) {
    struct Case {
        const char* name;
        std::function<void(HostDeleteTunnelsTest&)> remove;
        bool host_gone;
    };
    const std::vector<Case> cases = {
        {"the host menu's Delete",
         [](HostDeleteTunnelsTest& t) {
             HostListWidget list(*t.services->hosts, &t.services->pool);
             list.set_tunnels(t.engine.get(), t.rules.get());
             std::unique_ptr<QMenu> menu = list.build_host_menu(t.host_id);
             // The answer is armed before Delete is chosen, because the question box opens during
             // that choice.
             marivelt::testing::answer_next_box(QMessageBox::Yes);
             marivelt::testing::choose(menu.get(), "Delete");
         },
         true},
        {"the editor's Delete",
         [](HostDeleteTunnelsTest& t) {
             HostEditorContent editor(*t.services->hosts, t.services->store.get(), t.services->identities.get(),
                                      t.services->keychain.get());
             // The editor is given the engine and the rules before the host is loaded and deleted,
             // so that its Delete can find the tunnels of that host.
             editor.set_tunnels(t.engine.get(), t.rules.get());
             editor.load_host(static_cast<int>(t.host_id));
             editor.form()->delete_button()->click();
         },
         true},
        {"a sync that removed the rule",
         [](HostDeleteTunnelsTest& t) {
             // Nothing tells the engine about this deletion, so the tunnel goes only with the
             // following call, whose result of 1 is this one tunnel.
             t.rules->delete_rule(t.rule_id);  // as a pulled tombstone does, under the engine
             EXPECT_EQ(t.orphans->stop_orphans(), 1);
         },
         false},
    };
    // SetUp has already started the tunnel for the first case; the later ones have to build their
    // own.
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            // Back to a running tunnel on a stored host and rule.
            if (!services->hosts->get_host(host_id)) {
                // Needed after the two host cases. The new host has a new id, which the rule below
                // has to use.
                host_id = services->add_sshd_host(*sshd).host;
            }
            PortForwardRule rule;
            rule.label = "echo";
            rule.host_id = host_id;
            // Takes the same port again, which also requires the previous tunnel to have released
            // it.
            rule.local_port = local_port;
            rule.remote_host = "127.0.0.1";
            rule.remote_port = echo.port();
            rule_id = rules->create_rule(rule);
            // Old entries would satisfy both the wait for "active" and the later check for
            // "stopped" before this round's tunnel had done anything.
            states.clear();
            engine->start_tunnel(*rules->get_rule(rule_id));
            ASSERT_TRUE(QTest::qWaitFor([&] { return states.contains("active"); }, 20000))
                << states.join(", ").toStdString();
        }
        first = false;
        ASSERT_FALSE(port_refuses());
        c.remove(*this);
        // For the sync case host_gone is false, so the host must still be stored; for the other
        // two it must be missing.
        EXPECT_EQ(services->hosts->get_host(host_id).has_value(), !c.host_gone);
        // The rule is gone in all three cases, also where only the host was deleted by hand.
        EXPECT_FALSE(rules->get_rule(rule_id).has_value());
        EXPECT_FALSE(engine->is_running(rule_id));
        EXPECT_TRUE(states.contains("stopped")) << states.join(", ").toStdString();
        EXPECT_TRUE(port_refuses()) << "nothing listens on the rule's port any more";
    }
}

}  // namespace
