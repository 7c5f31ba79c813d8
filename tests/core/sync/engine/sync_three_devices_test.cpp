/*
 * Drives three devices on one cloud through random edits and checks that they end up with the same
 * records. In every round each device edits its own database and then syncs, so the devices work
 * on states that lag behind one another. The first test creates, recolours and deletes tags; the
 * second does the like with identities while the vault's password changes in between, and also
 * demands that every secret can be read. Closing runs without edits spread the last changes before
 * the comparison.
 */
#include "core/database/database_connection.h"
#include "core/sync/payloads/identities_payload.h"
#include "support/sync_harness.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace marivelt::testing {
namespace {

// Every tag a device holds, by sync_uuid, with its colour.
std::map<QString, QString> tags_of(SyncDevice& device) {
    // A map sorts by sync_uuid, so two devices compare equal whatever the order of their rows.
    std::map<QString, QString> tags;
    for (const DatabaseRow& row : device.database->fetchall("SELECT sync_uuid, color FROM tags"))
        tags[row[0].to_text()] = row[1].to_text();
    return tags;
}

TEST(SyncThreeDevices, RandomEditsBetweenRunsConvergeOnEveryDevice) {
    SyncHarness harness;
    // The third device joins the harness's cloud and workers. Declared after the harness, it is
    // destroyed first, while both still exist.
    SyncDevice c(harness.cloud.path(), harness.workers);
    SyncDevice* devices[] = {harness.a.get(), harness.b.get(), &c};
    // The seed is fixed and the standard defines this generator's sequence, so a failing run can
    // be repeated.
    std::mt19937 random(20251216);
    int clock = 0;
    // Hands out one minute per call, so no two edits share a time and the newer one is always
    // clear. Call 1 gives 10:01 and call 61 gives 11:01; at most 6 * 3 * 4 = 72 edits reach 11:12,
    // well within the day.
    const auto next_time = [&clock] {
        ++clock;
        return QStringLiteral("2025-01-01 %1:%2:00")
            .arg(10 + clock / 60, 2, 10, QLatin1Char('0'))
            .arg(clock % 60, 2, 10, QLatin1Char('0'));
    };
    int created = 0;
    for (int round = 0; round < 6; ++round) {
        for (SyncDevice* device : devices) {
            for (int edit = 0; edit < 4; ++edit) {
                const std::map<QString, QString> held = tags_of(*device);
                // With nothing held there is nothing to pick, so the edit becomes a creation; this
                // also keeps the modulo below from dividing by zero.
                const int action = held.empty() ? 0 : int(random() % 3);
                if (action == 0) {
                    const QString uuid = QStringLiteral("tag-%1").arg(++created);
                    device->add_tag(uuid, uuid, QStringLiteral("#%1").arg(random() % 1000), next_time());
                    continue;
                }
                auto pick = held.begin();
                std::advance(pick, random() % held.size());
                if (action == 1) {
                    device->database->execute("UPDATE tags SET color = ?, updated_at = ? WHERE sync_uuid = ?",
                                              {QStringLiteral("#%1").arg(random() % 1000), next_time(), pick->first});
                } else {
                    const QString uuid = pick->first;
                    // The row is deleted by direct SQL, so the test records the tombstone itself,
                    // on the same connection.
                    device->database->connection([&uuid](DatabaseConnection& connection) {
                        connection.add_tombstone(QStringLiteral("tags"), uuid);
                        connection.execute("DELETE FROM tags WHERE sync_uuid = ?", {uuid});
                    });
                }
            }
            device->sync();
            ASSERT_EQ(device->events.last(), "completed") << round << ": " << device->events.join("; ").toStdString();
        }
    }
    // The first three runs let every device take part once more. The last two bring the first and
    // second device whatever the runs after their own uploaded.
    for (SyncDevice* device : {devices[0], devices[1], devices[2], devices[0], devices[1]}) {
        device->sync();
        ASSERT_EQ(device->events.last(), "completed");
    }
    EXPECT_EQ(tags_of(*devices[0]), tags_of(*devices[1]));
    EXPECT_EQ(tags_of(*devices[1]), tags_of(*devices[2]));
    // Three empty devices would also be equal, so the comparison needs at least one tag left.
    EXPECT_FALSE(tags_of(*devices[0]).empty());
}

// Every identity a device holds, by sync_uuid, as its label and its password read here.
std::map<QString, QString> identities_of(SyncDevice& device) {
    std::map<QString, QString> identities;
    for (const DatabaseRow& row : device.database->fetchall("SELECT id, sync_uuid, label FROM identities")) {
        QString password;
        try {
            // An identity without a password reads as empty text, which keeps it apart from one
            // whose secret fails to open.
            password = device.identities->get_decrypted_password(row[0].to_int()).value_or(QString());
        } catch (const std::exception&) {
            password = QStringLiteral("(unreadable)");
        }
        identities[row[1].to_text()] = row[2].to_text() + ": " + password;
    }
    return identities;
}

TEST(SyncThreeDevices, RandomEditsAndPasswordChangesConvergeWithEverySecretReadable) {
    SyncHarness harness;
    SyncDevice c(harness.cloud.path(), harness.workers);
    SyncDevice* devices[] = {harness.a.get(), harness.b.get(), &c};
    // The vault's password as the last change left it: what a device asked for it types.
    QString password = QStringLiteral("password 0");
    for (SyncDevice* device : devices) {
        device->engine->set_payloads({identities_payload()});
        // Captures the variable, not its value: a device asked after several changes answers with
        // the latest password.
        device->answer_key_questions([&password](SyncEngine::KeyQuestion) { return password; });
        device->credentials->set_master_password(password);
        device->sync();
        ASSERT_EQ(device->events.last(), "completed") << device->events.join("; ").toStdString();
    }
    std::mt19937 random(20261217);
    int made = 0;
    int changes = 0;
    for (int round = 0; round < 5; ++round) {
        for (SyncDevice* device : devices) {
            IdentityManager& identities = *device->identities;
            for (int edit = 0; edit < 3; ++edit) {
                const std::vector<Identity> held = identities.list_identities();
                // 0 creates, 1 renames, 2 sets a new secret and 3 deletes; an empty list forces a
                // creation.
                const int action = held.empty() ? 0 : int(random() % 4);
                if (action == 0) {
                    ++made;
                    identities.create_identity(QStringLiteral("id-%1").arg(made), "root", "password",
                                               QStringLiteral("secret %1").arg(made));
                    continue;
                }
                // Refers into held, this edit's own list, so it stays valid while the identity is
                // updated or deleted.
                const Identity& picked = held[random() % held.size()];
                if (action == 1) {
                    identities.update_identity(*picked.id, picked.label + "'", picked.username, picked.auth_type,
                                               IdentityManager::PasswordUpdate::keep(), picked.ssh_key_id);
                } else if (action == 2) {
                    identities.update_identity(*picked.id, picked.label, picked.username, picked.auth_type,
                                               IdentityManager::PasswordUpdate::set(
                                                   QStringLiteral("secret %1.%2").arg(made).arg(random() % 100)),
                                               picked.ssh_key_id);
                } else {
                    identities.delete_identity(*picked.id);
                }
            }
            // Now and then this device changes the vault's password, in step with the cloud
            // before and after; the others' unsynced edits wait for their next run.
            if (random() % 3 == 0) {
                device->sync();
                ASSERT_EQ(device->events.last(), "completed") << device->events.join("; ").toStdString();
                const QString next = QStringLiteral("password %1").arg(++changes);
                // The old password is still needed here, so the shared variable moves on just
                // after the change. No other device syncs in between, so none can be asked while
                // the variable is out of date.
                device->credentials->change_master_password(password, next);
                password = next;
            }
            device->sync();
            ASSERT_EQ(device->events.last(), "completed") << round << ": " << device->events.join("; ").toStdString();
        }
    }
    // Guards the test itself: with a seed that never led to a password change, the checks below
    // would prove nothing about it.
    ASSERT_GT(changes, 0);
    // In the first pass each device meets the last changes of the others; the second carries what
    // that pass uploaded to the devices that ran earlier in it.
    for (int pass = 0; pass < 2; ++pass) {
        for (SyncDevice* device : devices) {
            device->sync();
            ASSERT_EQ(device->events.last(), "completed") << device->events.join("; ").toStdString();
        }
    }
    const std::map<QString, QString> held = identities_of(*devices[0]);
    EXPECT_FALSE(held.empty());
    // Checked on one device, this holds for the other two through the comparisons below, because
    // the text includes the password as each device reads it.
    for (const auto& [uuid, content] : held) EXPECT_FALSE(content.contains("(unreadable)")) << content.toStdString();
    EXPECT_EQ(identities_of(*devices[1]), held);
    EXPECT_EQ(identities_of(*devices[2]), held);
}

}  // namespace
}  // namespace marivelt::testing
