// A rule whose address is not loopback starts only once this device's user accepted that
// address in the rule editor; a rule that arrives by sync, or whose address a sync changed,
// has not been accepted here.
#include "core/database/database_connection.h"
#include "core/records/port_forward_manager.h"
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/payload_store.h"
#include "core/tunnels/tunnel_auto_start.h"
#include "core/tunnels/tunnel_engine.h"
#include "support/page_services.h"
#include "support/tcp_peers.h"

#include <QSignalSpy>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// Works without an SSH server: the host points at a free port, which is enough because the
// refusals come before any connection. One database serves the locally made rules, the pulled ones
// and the export.
class TunnelExposureAccept : public ::testing::Test {
protected:
    void SetUp() override {
        host_id = services.add_host(QStringLiteral("box"), QStringLiteral("ssh"), test::free_port());
        // Pulled rules name their host by this uuid, not by the local row id.
        host_uuid = services.hosts->get_host(host_id)->sync_uuid.value_or(QString());
    }

    // Stores the address exactly as given, spaces included, and records no acceptance; a test adds
    // that through confirm_exposure.
    std::int64_t add_rule(const QString& bind_address, const QString& direction = QStringLiteral("local")) {
        PortForwardRule rule;
        rule.host_id = host_id;
        rule.label = bind_address;
        rule.direction = direction;
        rule.bind_address = bind_address;
        rule.local_port = test::free_port();
        rule.remote_host = QStringLiteral("localhost");
        rule.remote_port = 5432;
        return rules.create_rule(rule);
    }

    // Applies rules as a sync pulls them from another device.
    void pull(const std::vector<PayloadJson>& rule_records) {
        // Fills in only the forwarding rules of an otherwise empty payload and applies it as the
        // finished result of a merge. The step that weighs two devices' versions against each
        // other is not run here.
        PayloadJson merged = payload_rules::empty_payload(auxiliary_payload());
        for (const PayloadJson& record : rule_records) merged["port_forward_rules"].push_back(record);
        const SyncPayloadSpec spec = auxiliary_payload();
        services.db.connection(
            [&](DatabaseConnection& connection) { return payload_store::apply_payload(connection, spec, merged); });
    }

    // The record says nothing about acceptance. A later pull of the same uuid carries a later
    // updated_at, as a newer edit would.
    PayloadJson pulled_rule(const QString& uuid, const QString& bind_address, const char* updated_at) {
        return {{"sync_uuid", uuid.toStdString()},
                {"host_sync_uuid", host_uuid.toStdString()},
                {"direction", "local"},
                {"local_port", 18080},
                {"bind_address", bind_address.toStdString()},
                {"updated_at", updated_at}};
    }

    // Returns a copy of the row as it is now, so it has to be called again after each pull to see
    // the change.
    std::optional<PortForwardRule> rule_of(const QString& uuid) {
        for (const PortForwardRule& rule : rules.list_rules()) {
            if (rule.sync_uuid == uuid) return rule;
        }
        return std::nullopt;
    }

    test::PageServices services;
    // Built on the database of services, so it has to be declared after it.
    PortForwardManager rules{services.db};
    std::int64_t host_id = 0;
    QString host_uuid;
};

}  // namespace

TEST_F(TunnelExposureAccept, OnlyLoopbackOrTheAcceptedAddressMayStart) {
    struct Case {
        QString bind;
        std::optional<QString> accepted;  // as the rule editor records it
        bool may_start;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", std::nullopt, true},
        {"127.8.9.10", std::nullopt, true},
        {"localhost", std::nullopt, true},
        {"::1", std::nullopt, true},
        {"0.0.0.0", std::nullopt, false},
        {"192.168.1.20", std::nullopt, false},
        {"::", std::nullopt, false},
        {"0.0.0.0", QStringLiteral("0.0.0.0"), true},
        {" 0.0.0.0 ", QStringLiteral("0.0.0.0"), true},
        {"0.0.0.0", QStringLiteral("192.168.1.20"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind.toStdString() + " accepted " + c.accepted.value_or("-").toStdString());
        const std::int64_t id = add_rule(c.bind);
        if (c.accepted) rules.confirm_exposure(id, *c.accepted);
        // Read after confirm_exposure, since a copy taken earlier would not hold the acceptance.
        const PortForwardRule rule = *rules.get_rule(id);
        EXPECT_EQ(TunnelAutoStart::exposure_accepted(rule), c.may_start);
        rules.delete_rule(id);
    }
}

TEST_F(TunnelExposureAccept, TheEngineRefusesAnAddressNotAcceptedHereAndNamesIt) {
    TunnelEngine engine(*services.hosts, *services.store, *services.identities, *services.keychain,
                        *services.known_hosts, services.workers);
    QSignalSpy errors(&engine, &TunnelEngine::tunnel_error);
    const std::int64_t open = add_rule(QStringLiteral("0.0.0.0"));
    PortForwardRule rule = *rules.get_rule(open);
    engine.start_tunnel(rule);
    // Counted without turning the event loop, so the refusal has to come from within start_tunnel
    // itself.
    ASSERT_EQ(errors.count(), 1) << "refused before anything connects";
    EXPECT_EQ(errors[0][0].toLongLong(), open);
    EXPECT_TRUE(errors[0][1].toString().contains("0.0.0.0")) << errors[0][1].toString().toStdString();
    EXPECT_FALSE(engine.is_running(open));
    const int probe = test::connect_loopback(rule.local_port);
    EXPECT_LT(probe, 0) << "nothing listens";
    if (probe >= 0) ::close(probe);

    rules.confirm_exposure(open, QStringLiteral("0.0.0.0"));
    rule = *rules.get_rule(open);
    engine.start_tunnel(rule);
    // Still the one error from before. The event loop has not turned since the start, so a failure
    // to reach the host, where no server was set up, is not mixed up with a refusal.
    EXPECT_EQ(errors.count(), 1) << "an accepted address goes on to connect";
    engine.stop_all();
}

// The steps build on one rule, r-open, which is pulled, accepted here, pulled again with the same
// address and then with another one.
TEST_F(TunnelExposureAccept, ASyncNeitherCarriesNorKeepsTheAcceptanceOfAnotherAddress) {
    // A rule that arrives by sync has not been accepted here.
    pull({pulled_rule(QStringLiteral("r-open"), QStringLiteral("0.0.0.0"), "2030-01-01T10:00:00Z")});
    std::optional<PortForwardRule> pulled = rule_of(QStringLiteral("r-open"));
    ASSERT_TRUE(pulled);
    EXPECT_FALSE(TunnelAutoStart::exposure_accepted(*pulled));

    // Accepted here: a pulled change of something else keeps the acceptance, a new address drops it.
    rules.confirm_exposure(*pulled->id, QStringLiteral("0.0.0.0"));
    ASSERT_TRUE(TunnelAutoStart::exposure_accepted(*rule_of(QStringLiteral("r-open"))));
    pull({pulled_rule(QStringLiteral("r-open"), QStringLiteral("0.0.0.0"), "2031-01-01T10:00:00Z")});
    EXPECT_TRUE(TunnelAutoStart::exposure_accepted(*rule_of(QStringLiteral("r-open"))));
    pull({pulled_rule(QStringLiteral("r-open"), QStringLiteral("192.168.1.20"), "2032-01-01T10:00:00Z")});
    EXPECT_EQ(rule_of(QStringLiteral("r-open"))->bind_address, "192.168.1.20");
    EXPECT_FALSE(TunnelAutoStart::exposure_accepted(*rule_of(QStringLiteral("r-open"))));

    // The acceptance is this device's own: it is not written into what other devices pull.
    const PayloadJson exported = services.db.connection(
        [&](DatabaseConnection& connection) { return payload_store::export_payload(connection, auxiliary_payload()); });
    // Without a record the loop below would check nothing and pass.
    ASSERT_FALSE(exported["port_forward_rules"].empty());
    for (const PayloadJson& record : exported["port_forward_rules"])
        EXPECT_FALSE(record.contains("exposure_confirmed")) << record.dump();
}
