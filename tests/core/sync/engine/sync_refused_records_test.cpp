/*
 * Checks that one record in the cloud which a device cannot apply does not stop the rest. Device A
 * uploads two hosts and two identities, the test damages one record directly in the cloud's file,
 * and device B then syncs twice. Each run has to complete, count the one refused record, apply its
 * neighbour and leave the damaged record in the cloud unchanged.
 */
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "support/sync_harness.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace marivelt::testing {
namespace {

PayloadJson read_cloud(SyncHarness& harness, const QString& name) {
    return PayloadJson::parse(harness.cloud_bytes(name).toStdString());
}

// Truncate drops the old contents, so a shorter payload leaves no tail behind. The helper returns
// void because ASSERT_TRUE needs that; a failure ends the helper, not its caller.
void write_cloud(SyncHarness& harness, const QString& name, const PayloadJson& payload) {
    QFile file(harness.cloud_file(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(payload_rules::file_text(payload));
}

TEST(SyncRefusedRecords, OneRecordTheApplyRefusesIsLeftOutAndTheRestArrivesAtEveryRun) {
    struct Case {
        const char* what;
        const char* file;
        // Serves twice: as the key of the list in the payload and as the name of the table counted
        // on B.
        const char* list;
        std::function<void(PayloadJson& record)> damage;
    };
    // Each row breaks one field in its own way: wrong type, a number out of range, an unknown
    // word, a missing parent or bad encoding. The two large ports differ: 1e300 is a
    // floating-point value beyond any 64-bit integer, while 18446744073709551615 fits an unsigned
    // 64-bit integer but is above the signed maximum of 9223372036854775807.
    const Case cases[] = {
        {"a label that is an object", "sync_records_v2.json", "hosts",
         [](PayloadJson& record) {
             record["label"] = {{"text", "web"}};
         }},
        {"a port that is a string", "sync_records_v2.json", "hosts",
         [](PayloadJson& record) { record["ssh_port"] = "22"; }},
        {"a port out of range", "sync_records_v2.json", "hosts",
         [](PayloadJson& record) { record["ssh_port"] = 1e300; }},
        {"a port past the 64-bit limit", "sync_records_v2.json", "hosts",
         [](PayloadJson& record) { record["ssh_port"] = std::uint64_t(18446744073709551615ULL); }},
        {"a protocol of a newer version", "sync_records_v2.json", "hosts",
         [](PayloadJson& record) { record["protocol"] = "quantum"; }},
        {"a vault that does not exist", "sync_records_v2.json", "hosts",
         [](PayloadJson& record) { record["vault_id"] = 99; }},
        {"invalid base64", "sync_identities_v1.json", "identities",
         [](PayloadJson& record) { record["encrypted_password"] = "not*base64"; }},
    };
    for (const Case& c : cases) {
        SyncHarness harness;
        SyncDevice& a = *harness.a;
        SyncDevice& b = *harness.b;
        a.credentials->set_master_password("correct horse");
        // B never sets a master password here; it unlocks when the vault's key reaches it, which
        // it needs for the identities.
        QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed,
                         [&b] { b.credentials->unlock("correct horse"); });
        for (SyncDevice* device : {&a, &b}) {
            device->engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
            device->database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        }
        for (const char* uuid : {"h-1", "h-2"}) {
            a.database->execute(
                "INSERT INTO hosts (sync_uuid, vault_id, label, address, updated_at) VALUES (?, 1, ?, 'x', "
                "'2025-01-01 10:00:00')",
                {QString::fromLatin1(uuid), QString::fromLatin1(uuid)});
        }
        a.identities->create_identity("one", "root", "password", "first");
        a.identities->create_identity("two", "root", "password", "second");
        a.sync();
        ASSERT_EQ(a.events.last(), "completed") << c.what;

        PayloadJson payload = read_cloud(harness, c.file);
        // Which record comes first does not matter, since the checks compare counts and this same
        // entry.
        c.damage(payload[c.list][0]);
        write_cloud(harness, c.file, payload);
        const PayloadJson damaged = payload[c.list][0];
        // The second run shows that the refusal is stable: the record is counted again, and its
        // absence on B is not taken for a deletion to send to the cloud.
        for (int run = 0; run < 2; ++run) {
            b.sync();
            ASSERT_EQ(b.events.last(), "completed") << c.what << ": " << b.events.join("; ").toStdString();
            ASSERT_TRUE(b.stats.has_value());
            EXPECT_EQ(b.stats->not_applied, 1) << c.what << " run " << run;
            const std::string table = c.list;
            // Two records were uploaded and one is refused, so 2 - 1 = 1 row is left.
            EXPECT_EQ(b.database->fetchone("SELECT COUNT(*) FROM " + table).value()[0].to_int(), 1) << c.what;
            // The cloud keeps the record as it was, for a device that can read it.
            EXPECT_EQ(read_cloud(harness, c.file)[c.list][0], damaged) << c.what;
        }
    }
}

}  // namespace
}  // namespace marivelt::testing
