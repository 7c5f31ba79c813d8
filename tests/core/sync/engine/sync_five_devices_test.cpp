#include "core/database/database_copy.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "core/sync/payloads/sync_time.h"
#include "support/sync_harness.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace marivelt::testing {
namespace {

constexpr int DEVICE_COUNT = 5;
constexpr int HOST_COUNT = 6;
constexpr std::int64_t FAST_OFFSET = 3600;  // the last device's clock runs an hour ahead

// Five devices on one cloud folder, one of them an hour ahead, driven by a seeded random
// series of renames, syncs, password changes and one backup restored and forced to the
// cloud. What must hold throughout: a rename that gives way at its own device's run is
// named there (or the run says the cloud's forced copy replaced the records); at the end
// every device holds the same hosts and opens every secret.
struct FiveDevices {
    SyncHarness harness;
    std::vector<std::unique_ptr<SyncDevice>> extra;
    std::vector<SyncDevice*> devices;
    // Real time starts now: the credential store stamps the identities it writes by it.
    std::int64_t real =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    QString password = QStringLiteral("pw-0");
    int passwords = 0;
    std::vector<bool> replaced = std::vector<bool>(DEVICE_COUNT, false);
    // Per device, the renames not yet through a run of it: host uuid to label.
    std::vector<std::map<QString, QString>> pending = std::vector<std::map<QString, QString>>(DEVICE_COUNT);
    std::map<QString, QString> secrets;  // identity label to its password
    int renames = 0;

    FiveDevices() {
        devices = {harness.a.get(), harness.b.get()};
        while (devices.size() < DEVICE_COUNT) {
            extra.push_back(std::make_unique<SyncDevice>(harness.cloud.path(), harness.workers));
            devices.push_back(extra.back().get());
        }
        for (int i = 0; i < DEVICE_COUNT; ++i) {
            devices[i]->engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
            devices[i]->database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
            wire(i);
        }
    }

    // The clock, the answers to key questions and the notices of one device's engine.
    void wire(int i) {
        SyncDevice& device = *devices[i];
        const std::int64_t offset = offset_of(i);
        device.engine->set_clock([this, offset] { return std::chrono::system_clock::from_time_t(real + offset); });
        device.answer_key_questions([this](SyncEngine::KeyQuestion) { return std::optional<QString>(password); });
        QObject::connect(device.engine.get(), &SyncEngine::vault_key_changed, [this, &device] {
            if (device.engine->vault_key_question()) return;
            if (!device.credentials->re_derive_key()) device.credentials->unlock(password);
        });
        QObject::connect(device.engine.get(), &SyncEngine::records_replaced,
                         [this, i](const QString&) { replaced[i] = true; });
    }

    static std::int64_t offset_of(int device) { return device == DEVICE_COUNT - 1 ? FAST_OFFSET : 0; }

    QString stamp(int device) const { return sync_time::format_ts(real + offset_of(device)); }

    QString label_of(int device, const QString& uuid) const {
        const auto row = devices[device]->database->fetchone("SELECT label FROM hosts WHERE sync_uuid = ?", {uuid});
        return row ? (*row)[0].to_text() : QStringLiteral("(none)");
    }

    void rename(int device, const QString& uuid) {
        const QString label = QStringLiteral("h%1-d%2-r%3").arg(uuid.right(1)).arg(device).arg(++renames);
        devices[device]->database->execute("UPDATE hosts SET label = ?, updated_at = ? WHERE sync_uuid = ?",
                                           {label, stamp(device), uuid});
        pending[device][uuid] = label;
    }

    // One run; every pending rename that gave way in it must be named by it.
    void sync(int device) {
        SyncDevice& d = *devices[device];
        replaced[device] = false;
        d.sync();
        ASSERT_EQ(d.events.last(), "completed") << "device " << device << ": " << d.events.join("; ").toStdString();
        for (const auto& [uuid, label] : pending[device]) {
            if (label_of(device, uuid) == label || replaced[device]) continue;
            bool named = false;
            for (const LostChange& change : d.stats->lost.listed()) named = named || change.name == label;
            EXPECT_TRUE(named) << "device " << device << " lost its rename to " << label.toStdString()
                               << " unnamed; told: " << d.stats->lost.log_lines().join("; ").toStdString();
        }
        pending[device].clear();
    }

    void change_password(int device) {
        const QString next = QStringLiteral("pw-%1").arg(++passwords);
        devices[device]->credentials->change_master_password(password, next);
        password = next;
    }

    // A backup of one device: its database and key file, and the password they open with.
    struct Backup {
        QString dir;
        QString password;
    };
    Backup back_up(int device, const QString& dir) {
        SyncDevice& d = *devices[device];
        copy_database_online(d.path("marivelt.db"), QDir(dir).filePath("marivelt.db"));
        QFile::remove(QDir(dir).filePath("vault.key"));
        QFile::copy(d.path("vault.key"), QDir(dir).filePath("vault.key"));
        return {dir, password};
    }
    void restore_and_force_push(int device, const Backup& backup) {
        SyncDevice& d = *devices[device];
        // Written into the live file through SQLite, then the program starts anew on it.
        copy_database_online(QDir(backup.dir).filePath("marivelt.db"), d.path("marivelt.db"));
        QFile::remove(d.path("vault.key"));
        ASSERT_TRUE(QFile::copy(QDir(backup.dir).filePath("vault.key"), d.path("vault.key")));
        d.restart();
        wire(device);
        ASSERT_TRUE(d.credentials->unlock(backup.password));
        password = backup.password;
        SyncEngine::ForcePushOutcome outcome;
        auto push = [&]() -> QCoro::Task<> { outcome = co_await d.engine->force_push(); };
        ASSERT_EQ(finish(push()), QString());
        ASSERT_EQ(outcome.kind, SyncEngine::ForcePushOutcome::Kind::PUSHED) << outcome.reason.toStdString();
        pending[device].clear();
    }
};

TEST(SyncFiveDevices, ARandomSeriesWithAClockAnHourAheadConvergesWithEverySecretOpenAndEveryLostRenameNamed) {
    for (const unsigned seed : {7u, 1234u}) {
        SCOPED_TRACE(seed);
        FiveDevices run;
        std::mt19937 random(seed);
        SyncDevice& first = *run.devices[0];
        first.credentials->set_master_password(run.password);
        for (int h = 0; h < HOST_COUNT; ++h) {
            first.database->execute(
                "INSERT INTO hosts (sync_uuid, vault_id, label, address, updated_at) VALUES (?, 1, ?, 'x', "
                "'2025-01-01 10:00:00')",
                {QStringLiteral("host-%1").arg(h), QStringLiteral("host %1").arg(h)});
        }
        for (int i = 0; i < 3; ++i) {
            const QString label = QStringLiteral("identity %1").arg(i);
            run.secrets[label] = QStringLiteral("secret %1").arg(i);
            first.identities->create_identity(label, "root", "password", run.secrets[label]);
        }
        run.sync(0);
        for (int d = 1; d < DEVICE_COUNT; ++d) {
            run.sync(d);
            ASSERT_TRUE(run.devices[d]->credentials->is_unlocked()) << d;
        }
        QTemporaryDir backup_dir;
        FiveDevices::Backup backup;
        const int restore_at = 25 + static_cast<int>(random() % 10);
        for (int step = 0; step < 60; ++step) {
            run.real += 1 + static_cast<std::int64_t>(random() % 90);
            const int device = static_cast<int>(random() % DEVICE_COUNT);
            const unsigned what = random() % 20;
            if (step == 10) {
                // Backed up in step, under the vault's password of the time.
                run.sync(device);
                backup = run.back_up(device, backup_dir.path());
            }
            if (step == restore_at) {
                run.restore_and_force_push(device, backup);
            } else if (what < 9) {
                run.rename(device, QStringLiteral("host-%1").arg(random() % HOST_COUNT));
            } else if (what < 18) {
                run.sync(device);
            } else {
                // In step first, so that it changes the vault's current password, and the
                // new key goes up at once.
                run.sync(device);
                run.change_password(device);
                run.sync(device);
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
        // Everyone syncs until nothing moves.
        for (int round = 0; round < 3; ++round) {
            for (int d = 0; d < DEVICE_COUNT; ++d) {
                run.real += 30;
                run.sync(d);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
        for (int h = 0; h < HOST_COUNT; ++h) {
            const QString uuid = QStringLiteral("host-%1").arg(h);
            for (int d = 1; d < DEVICE_COUNT; ++d)
                EXPECT_EQ(run.label_of(d, uuid), run.label_of(0, uuid)) << uuid.toStdString();
        }
        for (int d = 0; d < DEVICE_COUNT; ++d) {
            for (const auto& [label, secret] : run.secrets)
                EXPECT_EQ(run.devices[d]->identity_secret(label), secret)
                    << "device " << d << ", " << label.toStdString();
        }
    }
}

}  // namespace
}  // namespace marivelt::testing
