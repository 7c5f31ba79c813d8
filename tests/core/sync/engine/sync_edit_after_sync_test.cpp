#include "core/records/host_manager.h"
#include "core/records/snippet_manager.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "core/sync/payloads/sync_time.h"
#include "support/sync_harness.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <functional>

namespace marivelt::testing {
namespace {

// One kind of record: how a device creates it with a given time, how the program's own
// manager edits its name on a device, and how its name reads.
struct RecordKind {
    const char* what;
    const char* table;
    const char* name_column;
    const char* insert;  // binds the sync_uuid, the name and updated_at
    std::function<void(SyncDevice&, std::int64_t id, const QString& name)> edit;
};

std::int64_t id_of(SyncDevice& device, const RecordKind& kind, const QString& uuid) {
    return device.database->fetchone(std::string("SELECT id FROM ") + kind.table + " WHERE sync_uuid = ?", {uuid})
        .value()[0]
        .to_int();
}

QString name_of(SyncDevice& device, const RecordKind& kind, const QString& uuid) {
    const auto row = device.database->fetchone(
        std::string("SELECT ") + kind.name_column + " FROM " + kind.table + " WHERE sync_uuid = ?", {uuid});
    return row ? (*row)[0].to_text() : QStringLiteral("(none)");
}

std::vector<RecordKind> record_kinds() {
    return {
        {"host", "hosts", "label",
         "INSERT INTO hosts (sync_uuid, vault_id, label, address, updated_at) VALUES (?, 1, ?, "
         "'10.0.0.1', ?)",
         [](SyncDevice& device, std::int64_t id, const QString& name) {
             HostManager hosts(*device.database);
             Host host = hosts.get_host(id).value();
             host.label = name;
             hosts.update_host(host);
         }},
        {"group", "groups_", "name",
         "INSERT INTO groups_ (sync_uuid, vault_id, name, icon, color, updated_at) VALUES (?, 1, ?, 'folder', "
         "'#ffffff', ?)",
         [](SyncDevice& device, std::int64_t id, const QString& name) {
             HostManager hosts(*device.database);
             for (Group group : hosts.list_groups()) {
                 if (group.id != id) continue;
                 group.name = name;
                 hosts.update_group(group);
             }
         }},
        {"identity", "identities", "label",
         "INSERT INTO identities (sync_uuid, vault_id, label, username, auth_type, updated_at) VALUES (?, 1, ?, "
         "'root', 'agent', ?)",
         [](SyncDevice& device, std::int64_t id, const QString& name) {
             device.identities->update_identity(id, name, "root", "agent", IdentityManager::PasswordUpdate::keep(),
                                                std::nullopt);
         }},
        {"snippet", "snippets", "name",
         "INSERT INTO snippets (sync_uuid, vault_id, name, script, updated_at) VALUES (?, 1, ?, 'uptime', ?)",
         [](SyncDevice& device, std::int64_t id, const QString& name) {
             SnippetManager snippets(*device.database);
             Snippet snippet = snippets.get_snippet(id).value();
             snippet.name = name;
             snippets.update_snippet(snippet);
         }},
    };
}

void prepare(SyncDevice& device) {
    device.engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
    device.database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
}

// The time a device whose clock runs an hour ahead writes: what this device's clock
// gives its edits is no later than it, as an edit within the second of the synced
// write is no later than that write.
QString ahead_of_this_clock() {
    return sync_time::format_ts(QDateTime::currentSecsSinceEpoch() + 3600);
}

TEST(SyncEditAfterSync, AnEditNoLaterThanItsRowsSyncedWriteWinsAndBothDevicesEndEqual) {
    enum class Synced { OWN_PUSH, APPLIED_COPY };
    for (const RecordKind& kind : record_kinds()) {
        for (const Synced synced : {Synced::OWN_PUSH, Synced::APPLIED_COPY}) {
            const std::string label =
                std::string(kind.what) + (synced == Synced::OWN_PUSH ? ", pushed from here" : ", taken from the cloud");
            SyncHarness harness;
            SyncDevice& a = *harness.a;
            SyncDevice& b = *harness.b;
            for (SyncDevice* device : {&a, &b}) prepare(*device);
            // The row's last synced write: A's own push, or the copy A took from B.
            SyncDevice& writer = synced == Synced::OWN_PUSH ? a : b;
            SyncDevice& other = synced == Synced::OWN_PUSH ? b : a;
            writer.database->execute(kind.insert,
                                     {QStringLiteral("rec-1"), QStringLiteral("before"), ahead_of_this_clock()});
            writer.sync();
            other.sync();
            ASSERT_EQ(name_of(a, kind, "rec-1"), "before") << label << ": " << a.events.join("; ").toStdString();
            ASSERT_EQ(name_of(b, kind, "rec-1"), "before") << label;

            kind.edit(a, id_of(a, kind, "rec-1"), QStringLiteral("edited"));
            a.sync();
            ASSERT_EQ(a.events.last(), "completed") << label << ": " << a.events.join("; ").toStdString();
            b.sync();
            ASSERT_EQ(b.events.last(), "completed") << label << ": " << b.events.join("; ").toStdString();
            EXPECT_EQ(name_of(a, kind, "rec-1"), "edited") << label;
            EXPECT_EQ(name_of(b, kind, "rec-1"), "edited") << label;
        }
    }
}

TEST(SyncEditAfterSync, EditsMadeOnBothSidesInOneSecondSettleOnOneCopyOnBothDevices) {
    for (const RecordKind& kind : record_kinds()) {
        SyncHarness harness;
        SyncDevice& a = *harness.a;
        SyncDevice& b = *harness.b;
        for (SyncDevice* device : {&a, &b}) prepare(*device);
        a.database->execute(kind.insert,
                            {QStringLiteral("rec-1"), QStringLiteral("before"), QStringLiteral("2025-01-01 10:00:00")});
        a.sync();
        b.sync();
        ASSERT_EQ(name_of(b, kind, "rec-1"), "before") << kind.what;
        // Both change the row from the same copy in the same second.
        for (SyncDevice* device : {&a, &b}) {
            const QString name = device == &a ? QStringLiteral("from a") : QStringLiteral("from b");
            device->database->execute(std::string("UPDATE ") + kind.table + " SET " + kind.name_column +
                                          " = ?, updated_at = '2025-01-02 10:00:00' WHERE sync_uuid = 'rec-1'",
                                      {name});
        }
        a.sync();
        b.sync();
        a.sync();
        b.sync();
        EXPECT_EQ(a.events.last(), "completed") << kind.what;
        EXPECT_EQ(b.events.last(), "completed") << kind.what;
        const QString kept = name_of(a, kind, "rec-1");
        EXPECT_TRUE(kept == "from a" || kept == "from b") << kind.what << ": " << kept.toStdString();
        EXPECT_EQ(name_of(b, kind, "rec-1"), kept) << kind.what;
    }
}

}  // namespace
}  // namespace marivelt::testing
