/*
 * Drives complete sync runs of two devices against one shared cloud folder and checks what each
 * run reports, transfers and leaves behind. A test usually changes local files, rows or cloud
 * bytes, runs a device, and compares its events and stats, the provider's call log and the bytes
 * in the folder. The order of runs matters: a change crosses once its own device has uploaded it
 * and the other device runs after that. Tests about timing hold a run at a provider call through a
 * gate and turn the event loop until the run gets there or ends. Call numbers for gates and faults
 * are counted from the provider's log, so clearing that log or replacing the provider shifts them.
 */
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/sync_time.h"
#include "core/sync/signin/sync_token_store.h"
#include "support/database_lock_probe.h"
#include "support/sync_two_devices_test.h"
#include "utils/async_task.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

#include <sqlite3.h>
#include <sys/stat.h>

namespace marivelt::testing {
namespace {

using Fault = FolderCloudProvider::Fault;

struct SyncEngineTest : SyncTwoDevicesTest {
    void SetUp() override {
        // The password is set on a alone, so b has to take its key file from the cloud in its
        // first run.
        a.credentials->set_master_password("correct horse");
        // Whoever pulls a new key file opens it with the same password, as the user would.
        QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed,
                         [this] { b.credentials->unlock("correct horse"); });
    }

    // Both devices in step on the key file, the settings and one tag.
    void sync_both() {
        a.write("config.json", R"({"theme": "dark"})");
        a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
        a.sync();
        // ASSERT macros return from the function they stand in and need it to be void, so this
        // helper reports through the test framework and has no result of its own.
        ASSERT_EQ(a.events, QStringList({"started", "completed"}));
        b.sync();
        ASSERT_TRUE(b.events.contains("completed")) << b.events.join("; ").toStdString();
    }

    // Maps each file name to its bytes, so comparing two snapshots reveals an added, a removed and
    // a rewritten file alike. Hidden files and subfolders are not listed.
    std::map<QString, QByteArray> cloud_snapshot() {
        std::map<QString, QByteArray> files;
        for (const QString& name : QDir(harness.cloud.filePath("Marivelt")).entryList(QDir::Files))
            files[name] = harness.cloud_bytes(name);
        return files;
    }
};

TEST_F(SyncEngineTest, AFirstRunFillsTheFolderAndASecondDeviceTakesItsKeyAndSettings) {
    a.write("config.json", R"({"theme": "dark"})");
    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    // The tag that a sends is counted in the last field; when b takes the same tag further down,
    // it is counted in the first.
    EXPECT_EQ(a.stats, (SyncStats{0, 0, 0, 1}));
    EXPECT_EQ(harness.cloud_bytes("vault.key"), a.read("vault.key"));
    EXPECT_EQ(harness.cloud_bytes("config.json"), a.read("config.json"));
    const PayloadJson meta = cloud_json("sync_meta.json");
    EXPECT_EQ(meta["epoch"], 0);
    // The hash in the cloud metadata has to match the local key file, whose bytes were compared
    // with the uploaded ones just above.
    EXPECT_EQ(QString::fromStdString(meta["file_hashes"]["vault.key"]),
              SyncState::compute_file_hash(a.path("vault.key")));
    EXPECT_EQ(cloud_json("sync_tags_v1.json")["tags"][0]["sync_uuid"], "tag-1");
    EXPECT_EQ(a.read("sync_meta.json"), harness.cloud_bytes("sync_meta.json"));

    b.sync();
    // The settings file is reported before the key file. The vault_key_changed signal runs the
    // handler from SetUp, which is why b's credentials are found unlocked a few lines on.
    EXPECT_EQ(b.events, QStringList({"started", "config_pulled", "vault_key_changed", "completed"}));
    EXPECT_EQ(b.stats, (SyncStats{1, 0, 0, 0}));
    EXPECT_EQ(b.read("vault.key"), a.read("vault.key"));
    EXPECT_EQ(b.read("config.json"), a.read("config.json"));
    EXPECT_TRUE(b.credentials->is_unlocked());
    EXPECT_EQ(b.tag_color("tag-1"), "#ff0000");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(b.path("vault.key")).constData(), &info), 0);
    // The mask strips the file type from st_mode and leaves the permission bits; 0600 lets the
    // owner alone read and write the pulled key.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // No transient file stays behind.
    EXPECT_EQ(QDir(b.data_dir).entryList({".sync_*"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(SyncEngineTest, AChangeMadeOnOneSideCrossesWithoutAConflict) {
    sync_both();
    // Only b has changed the file since both were in step, so its version goes up without a
    // conflict event, and a's next run pulls it.
    b.write("config.json", R"({"theme": "light"})");
    b.sync();
    EXPECT_EQ(b.events, QStringList({"started", "completed"}));
    EXPECT_EQ(harness.cloud_bytes("config.json"), R"({"theme": "light"})");

    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "config_pulled", "completed"}));
    EXPECT_EQ(a.read("config.json"), R"({"theme": "light"})");

    // A password change made here reaches the cloud even though the other device wrote
    // metadata meanwhile.
    const QByteArray old_key = a.read("vault.key");
    // The password text stays the same so that the handler in SetUp can still open the key when b
    // pulls it. What has to differ is the file's bytes, which the next line makes sure of.
    a.credentials->change_master_password("correct horse", "correct horse");
    ASSERT_NE(a.read("vault.key"), old_key);
    b.add_tag("tag-2", "dev", "#00ff00", "2024-05-02 10:00:00");
    // b runs first and writes the metadata after a's key was changed. The run of a must then still
    // recognise its key as the changed side and push it instead of pulling the old one back.
    b.sync();
    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    EXPECT_EQ(harness.cloud_bytes("vault.key"), a.read("vault.key"));
    b.sync();
    EXPECT_TRUE(b.events.contains("vault_key_changed"));
    EXPECT_EQ(b.read("vault.key"), a.read("vault.key"));
}

// One round of the conflict test: the strategy b uses, whether b's file is dated after a's upload,
// and the side named in the conflict event.
struct BothChangedCase {
    ConflictStrategy strategy;
    bool local_newer;
    const char* winner;
};

TEST_F(SyncEngineTest, AFileChangedOnBothSidesFollowsTheStrategy) {
    // The two KEEP strategies are paired with the file times that would give the opposite winner
    // under LAST_WRITE_WINS, so a strategy that still looked at the times would fail.
    const BothChangedCase cases[] = {
        {ConflictStrategy::LAST_WRITE_WINS, true, "local"},
        {ConflictStrategy::LAST_WRITE_WINS, false, "remote"},
        {ConflictStrategy::KEEP_LOCAL, false, "local"},
        {ConflictStrategy::KEEP_REMOTE, true, "remote"},
    };
    sync_both();
    const std::int64_t base_time = 1714557600;  // 2024-05-01T10:00:00Z
    int round = 0;
    for (const BothChangedCase& c : cases) {
        ++round;
        // The round number goes into both texts, so that every round changes the file on both
        // sides again. Round 2 sets {"a": 2} against {"b": 2}.
        const QByteArray theirs = QByteArray("{\"a\": ") + QByteArray::number(round) + "}";
        const QByteArray mine = QByteArray("{\"b\": ") + QByteArray::number(round) + "}";
        const auto written_at = std::chrono::system_clock::time_point(std::chrono::seconds(base_time + round * 100));
        // The time is captured by value because the state object keeps the clock after this pass
        // of the loop has ended.
        a.state->set_clock([written_at] { return written_at; });
        a.write("config.json", theirs);
        a.sync();
        ASSERT_EQ(a.events, QStringList({"started", "completed"}));
        b.write("config.json", mine);
        // The file's time is set 50 seconds to either side of a's clock. In round 1 a writes at
        // base + 100 and b's file is dated base + 150, so local wins; in round 2 they are base +
        // 200 and base + 150, so remote wins.
        b.touch("config.json", base_time + round * 100 + (c.local_newer ? 50 : -50));
        b.engine->conflict_resolver().set_strategy(c.strategy);
        b.sync();
        const bool remote = QLatin1String(c.winner) == QLatin1String("remote");
        // The conflict is reported whoever wins, but config_pulled follows only when the cloud's
        // copy replaces the local file.
        QStringList expected{"started", QStringLiteral("conflict config.json ") + c.winner};
        if (remote) expected << "config_pulled";
        expected << "completed";
        EXPECT_EQ(b.events, expected) << round;
        EXPECT_EQ(b.read("config.json"), remote ? theirs : mine) << round;
        EXPECT_EQ(harness.cloud_bytes("config.json"), remote ? theirs : mine) << round;
        // Settled: the next runs of both find nothing to move.
        a.sync();
        b.sync();
        // The side that lost must have taken the winner's text by now, and b's last run must not
        // report the same conflict again.
        EXPECT_EQ(a.read("config.json"), b.read("config.json")) << round;
        EXPECT_EQ(b.events, QStringList({"started", "completed"})) << round;
    }
}

// b has never synced, so there is no earlier common version to tell which side changed. The
// difference therefore counts as a conflict, although b's file was simply written on its own.
TEST_F(SyncEngineTest, WithoutABaseADifferenceGoesToTheResolver) {
    a.write("config.json", "{\"from\": \"a\"}");
    a.sync();
    b.write("config.json", "{\"from\": \"b\"}");
    b.engine->conflict_resolver().set_strategy(ConflictStrategy::KEEP_LOCAL);
    b.sync();
    // The strategy decides about config.json alone; the key file, which b does not have yet, is
    // still pulled in the same run.
    EXPECT_EQ(b.events, QStringList({"started", "conflict config.json local", "vault_key_changed", "completed"}));
    EXPECT_EQ(harness.cloud_bytes("config.json"), "{\"from\": \"b\"}");
}

TEST_F(SyncEngineTest, FilesEqualOrMissingOnBothSidesMoveNothing) {
    const auto fixed = std::chrono::system_clock::now();
    // The name of the safety copy comes from this clock, so stopping it makes both runs write the
    // same name, and the count of one at the end holds.
    a.engine->set_clock([fixed] { return fixed; });
    a.sync();  // no config.json anywhere
    ASSERT_EQ(a.events, QStringList({"started", "completed"}));
    // The log is cleared after the first run, which does upload, so the empty upload list further
    // down speaks for the second run alone.
    a.provider->clear_calls();
    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    EXPECT_EQ(a.stats, SyncStats{});
    EXPECT_EQ(a.provider->calls_of("upload"), QStringList());
    EXPECT_FALSE(QFile::exists(harness.cloud_file("config.json")));
    // Still a safety copy per run.
    EXPECT_EQ(QDir(a.path("backups")).entryList({"marivelt_*.db"}).size(), 1);  // same time, same name
}

// Names the provider call to break, the cloud file it concerns and the way it fails.
struct FailureCase {
    const char* operation;
    const char* file;
    Fault fault;
};

TEST_F(SyncEngineTest, AFailedDownloadEndsTheRunBeforeAnythingMoves) {
    // The payload cases first: from the metadata cases on, a local settings change waits
    // to be pushed, and only a failure before the whole files keeps it here.
    const FailureCase cases[] = {
        {"download", "sync_tags_v1.json", Fault::TRANSFER_ERROR},
        {"download", "sync_tags_v1.json", Fault::ERROR_STATUS},
        {"download", "sync_tags_v1.json", Fault::CUT_DOWNLOAD},
        {"download", "sync_meta.json", Fault::TRANSFER_ERROR},
        {"download", "sync_meta.json", Fault::ERROR_STATUS},
        {"download", "sync_meta.json", Fault::CUT_DOWNLOAD},
    };
    sync_both();
    // This tag stays on b throughout. If a failing run still uploaded its payload, the cloud
    // snapshots would differ.
    b.add_tag("tag-b", "local", "#0000ff", "2024-06-01 10:00:00");
    for (const FailureCase& c : cases) {
        if (QLatin1String(c.file) == QLatin1String("sync_meta.json")) b.write("config.json", R"({"theme": "b only"})");
        const auto before = cloud_snapshot();
        const QByteArray key_before = b.read("vault.key");
        // The fault is set for the next call on this file: with three such downloads already in
        // the log, the fourth fails. The log is not cleared between cases, so the number has to be
        // worked out anew each time.
        b.provider->add_fault(
            c.operation, "/Marivelt/" + QString::fromLatin1(c.file), c.fault,
            static_cast<int>(b.provider->calls_of(c.operation).count("/Marivelt/" + QString::fromLatin1(c.file))) + 1);
        b.sync();
        // Exactly two events, the start and the error, mean that no file was pulled and no
        // conflict was reported before the run gave up.
        ASSERT_EQ(b.events.size(), 2) << c.file;
        EXPECT_TRUE(b.events[1].startsWith("error: ")) << b.events.join("; ").toStdString();
        EXPECT_EQ(cloud_snapshot(), before) << c.file;
        EXPECT_EQ(b.read("vault.key"), key_before);
        // The two tags are tag-1 from the common start and b's own tag-b; a failed run may neither
        // drop the local one nor add others.
        EXPECT_EQ(b.tag_count(), 2);
    }
}

TEST_F(SyncEngineTest, MissingMetadataIsAFirstRun) {
    sync_both();
    // Both whole-run files are removed while the payload stays. b's run must treat this as a fresh
    // folder and put its own key and metadata back without reporting a conflict.
    QFile::remove(harness.cloud_file("sync_meta.json"));
    QFile::remove(harness.cloud_file("vault.key"));
    b.sync();
    EXPECT_EQ(b.events, QStringList({"started", "completed"}));
    EXPECT_EQ(harness.cloud_bytes("vault.key"), b.read("vault.key"));
    EXPECT_TRUE(QFile::exists(harness.cloud_file("sync_meta.json")));
}

TEST_F(SyncEngineTest, ACloudFileThatIsNotJsonFailsTheRunAndNothingIsUploadedOverIt) {
    sync_both();
    // This text is well-formed JSON, but its arrays are nested 30000 deep. It has to end the run
    // with an ordinary error, just like the HTML pages.
    const QByteArray deep = "{\"tags\": " + QByteArray(30000, '[') + QByteArray(30000, ']') + "}";
    const std::pair<const char*, QByteArray> cases[] = {
        {"sync_meta.json", "<html><body>Sign in to the network</body></html>"},
        {"sync_tags_v1.json", "<html><body>Sign in to the network</body></html>"},
        {"sync_tags_v1.json", deep},
    };
    for (const auto& [file, content] : cases) {
        const auto before = cloud_snapshot();
        write_cloud(file, content);
        // Two snapshots are needed: the damaged one shows that the run left the folder alone, and
        // the earlier one supplies the bytes that are put back for the next case.
        const auto damaged = cloud_snapshot();
        b.sync();
        ASSERT_EQ(b.events.size(), 2) << file;
        EXPECT_TRUE(b.events[1].startsWith("error: ")) << b.events[1].toStdString();
        // The message must name the cloud file, so the user can tell which one could not be read.
        EXPECT_TRUE(b.events[1].contains(file)) << b.events[1].toStdString();
        EXPECT_EQ(cloud_snapshot(), damaged) << file;
        write_cloud(file, before.at(file));
    }
}

TEST_F(SyncEngineTest, RegularRunsKeepTheLargerEpoch) {
    sync_both();
    PayloadJson meta = cloud_json("sync_meta.json");
    meta["epoch"] = 3;
    write_cloud("sync_meta.json", QByteArray::fromStdString(meta.dump(2)));
    // Raising a's own epoch to the cloud's 3 keeps this a regular run; a cloud epoch above the
    // local one would replace the local rows instead of merging them.
    a.state->advance_epoch(3);
    // The new tag gives the run something to upload, so the metadata is checked after a run that
    // really had changes.
    a.add_tag("tag-3", "qa", "#123456", "2024-07-01 10:00:00");
    a.sync();
    ASSERT_EQ(a.events, QStringList({"started", "completed"}));
    EXPECT_EQ(cloud_json("sync_meta.json")["epoch"], 3);
}

TEST_F(SyncEngineTest, AnEpochOutOfRangeIsRefusedNotCastAndAForcePushNeverPassesTheLimit) {
    sync_both();
    struct Case {
        const char* what;
        PayloadJson epoch;
        const char* run_error;   // empty: the run takes it
        const char* push_error;  // empty: the force push goes through
    };
    // The largest signed 64-bit value is itself refused. One below it is still accepted by a run,
    // but a force push would have to raise it by one, onto the refused limit, so it must fail
    // there.
    const Case cases[] = {
        {"1e300", 1e300, "epoch out of range", "epoch out of range"},
        {"a fraction", 2.5, "epoch out of range", "epoch out of range"},
        {"the 64-bit limit", std::numeric_limits<std::int64_t>::max(), "epoch out of range", "epoch out of range"},
        {"past it", std::numeric_limits<std::uint64_t>::max(), "epoch out of range", "epoch out of range"},
        {"one below the limit", std::numeric_limits<std::int64_t>::max() - 1, "", "cannot be raised any further"},
    };
    for (const Case& c : cases) {
        b.state->advance_epoch(0);
        PayloadJson meta = cloud_json("sync_meta.json");
        meta["epoch"] = c.epoch;
        write_cloud("sync_meta.json", QByteArray::fromStdString(meta.dump(2)));
        // The exact bytes are kept, because neither the run of b nor the push of a may rewrite the
        // metadata with another epoch.
        const QByteArray written = harness.cloud_bytes("sync_meta.json");

        b.sync();
        ASSERT_EQ(b.events.size(), 2) << c.what << ": " << b.events.join("; ").toStdString();
        if (QByteArray(c.run_error).isEmpty()) {
            EXPECT_EQ(b.events[1], "completed") << c.what;
        } else {
            EXPECT_TRUE(b.events[1].contains(c.run_error)) << c.what << ": " << b.events[1].toStdString();
            // A refused epoch must not be stored. If a cast value were kept, later comparisons
            // with the cloud's epoch would start from a meaningless number.
            EXPECT_EQ(b.state->local_epoch(), 0) << c.what;
        }
        // The tag has to survive both outcomes: a refused run must not touch the rows, and the
        // accepted, higher epoch makes b take the cloud's rows, which include this one.
        EXPECT_EQ(b.tag_color("tag-1"), "#ff0000") << c.what;

        // Taken after b's run, so that whatever that run wrote does not count as a change made by
        // the push.
        const auto cloud_before = cloud_snapshot();
        std::optional<SyncEngine::ForcePushOutcome> pushed;
        auto push = [&]() -> QCoro::Task<> { pushed = co_await a.engine->force_push(); };
        // A refused push is reported through the returned outcome and not as a failure of the
        // task, so finish() must give back an empty text here.
        ASSERT_EQ(finish(push()), QString()) << c.what;
        ASSERT_TRUE(pushed.has_value());
        EXPECT_EQ(pushed->kind, SyncEngine::ForcePushOutcome::Kind::FAILED) << c.what;
        EXPECT_TRUE(pushed->reason.contains(c.push_error)) << c.what << ": " << pushed->reason.toStdString();
        EXPECT_EQ(harness.cloud_bytes("sync_meta.json"), written) << c.what;
        EXPECT_EQ(cloud_snapshot(), cloud_before) << c.what;  // refused before anything was pushed
    }
}

TEST_F(SyncEngineTest, APayloadNothingChangedInOnEitherSideSinceTheLastRunIsNeitherDownloadedNorMerged) {
    const QString payload = QStringLiteral("/Marivelt/sync_tags_v1.json");
    const auto downloads = [&payload](SyncDevice& device) {
        return device.provider->calls_of("download").count(payload);
    };
    sync_both();
    a.sync();  // finds both sides in step
    ASSERT_EQ(a.events, QStringList({"started", "completed"}));
    a.provider->clear_calls();
    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    EXPECT_FALSE(a.stats->any());
    EXPECT_EQ(downloads(a), 0);

    // A change in the cloud is taken up at the next run.
    b.add_tag("tag-2", "qa", "#00ff00", "2024-06-01 10:00:00");
    b.sync();
    a.sync();
    // The log was last cleared before the cheap run, which added no download, so the single one
    // counted here belongs to the run that picked up tag-2.
    EXPECT_EQ(downloads(a), 1);
    EXPECT_EQ(a.tag_color("tag-2"), "#00ff00");
    // So is a change here, even one the other side never hears of otherwise.
    a.sync();
    a.add_tag("tag-3", "dev", "#0000ff", "2024-06-02 10:00:00");
    a.provider->clear_calls();
    a.sync();
    // A local change alone also leads to a download, because the run merges with the cloud's copy
    // before it uploads.
    EXPECT_EQ(downloads(a), 1);
    EXPECT_EQ(cloud_json("sync_tags_v1.json")["tags"].size(), 3u);
    // A device started anew cycles in full once.
    b.engine = std::make_unique<SyncEngine>(b.data_dir, *b.database, *b.state, harness.workers);
    // A new engine has no payloads, probe or provider of its own, so all three are set again. The
    // probe answers true at once, which keeps the test free of a real network check.
    b.engine->set_payloads({tags_payload()});
    b.engine->set_connectivity_probe([](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return true; });
    b.engine->set_provider(b.provider);
    b.provider->clear_calls();
    // The signal connections to the old engine went with it, so this run is judged by the task's
    // result, the call log and the rows.
    auto run = [this]() -> QCoro::Task<> { co_await b.engine->sync(); };
    ASSERT_EQ(finish(run()), QString());
    EXPECT_EQ(downloads(b), 1);
    EXPECT_EQ(b.tag_color("tag-3"), "#0000ff");
}

// The first run after a start finds what the last run found, from the sync state file:
// with the vault and the cloud as they were, it neither downloads nor uploads. Anything
// changed meanwhile, here (also by another program while this one was closed) or in
// the cloud, still makes it cycle.
TEST_F(SyncEngineTest, AfterAStartAnUnchangedVaultAndCloudAreLeftAsTheLastRunFoundThem) {
    const QString payload = QStringLiteral("/Marivelt/sync_tags_v1.json");
    const auto calls = [&payload](SyncDevice& device, const char* operation) {
        return device.provider->calls_of(QString::fromLatin1(operation)).count(payload);
    };
    sync_both();
    a.sync();  // finds both sides in step
    ASSERT_EQ(a.events, QStringList({"started", "completed"}));
    const auto restarted_run = [&](SyncDevice& device) {
        // The log is cleared after the restart and before the run, so the counts cover the first
        // run after the start and nothing else.
        device.restart();
        device.provider->clear_calls();
        device.sync();
        EXPECT_EQ(device.events, QStringList({"started", "completed"}));
    };
    restarted_run(a);
    EXPECT_FALSE(a.stats->any());
    EXPECT_EQ(calls(a, "download"), 0);
    EXPECT_EQ(calls(a, "upload"), 0);
    // The first run after the start moved nothing, yet what it keeps must again be enough for the
    // next start.
    restarted_run(a);  // and again, from what that run kept
    EXPECT_EQ(calls(a, "download"), 0);

    // A device whose last run uploaded knows its bytes after a start too.
    b.sync();
    restarted_run(b);
    EXPECT_EQ(calls(b, "upload"), 0);
    // One download is allowed because a run after an upload may fetch its own bytes once to
    // compare them with what it sent.
    EXPECT_LE(calls(b, "download"), 1);

    // Changed by another program while this one was closed.
    a.database->close();
    {
        Database outside(a.path("marivelt.db"));
        // No WHERE clause is needed, as tag-1 is the only row at this point. The 2030 date makes
        // the edit later than the cloud's copy, so it wins the merge. The inner block closes this
        // connection before the device starts again.
        outside.execute("UPDATE tags SET color = '#0000ff', updated_at = '2030-01-01 10:00:00'");
    }
    restarted_run(a);
    EXPECT_EQ(calls(a, "upload"), 1);
    EXPECT_EQ(cloud_json("sync_tags_v1.json")["tags"][0]["color"], "#0000ff");

    // Changed in the cloud while this one was closed.
    a.sync();
    b.add_tag("tag-2", "qa", "#00ff00", "2024-06-01 10:00:00");
    b.sync();
    restarted_run(a);
    EXPECT_EQ(a.tag_color("tag-2"), "#00ff00");

    // Changed here after the start.
    a.sync();
    // The edit falls between the start and the first run, so the state kept from the last run must
    // not be taken as proof that nothing has changed.
    a.restart();
    a.add_tag("tag-3", "dev", "#0000ff", "2024-06-02 10:00:00");
    a.provider->clear_calls();
    a.sync();
    EXPECT_EQ(calls(a, "upload"), 1);
    EXPECT_EQ(cloud_json("sync_tags_v1.json")["tags"].size(), 3u);
}

// A device signed in saves its tokens into the database at the end of every run; the
// first run after a start still finds the vault as the last run left it.
TEST_F(SyncEngineTest, AfterAStartTheFirstRunOfADeviceThatSavesItsTokensIsTheCheapOneToo) {
    const QString payload = QStringLiteral("/Marivelt/sync_tags_v1.json");
    // The pointer lives outside the lambda so that the save callback, which refers to it, reaches
    // the store built last and not one from before a restart.
    std::unique_ptr<SyncTokenStore> tokens;
    // Called again after each restart, since the store is built on the device's current database
    // and credentials and the callback is set on its current engine.
    const auto save_tokens = [&] {
        tokens = std::make_unique<SyncTokenStore>(*a.database, *a.credentials);
        a.provider->set_tokens("access-1", "refresh-1");
        a.engine->set_token_save_callback([&](const QString& access, const QString& refresh) {
            tokens->save_tokens(a.provider->provider_name(), access, refresh);
        });
    };
    save_tokens();
    sync_both();
    a.sync();
    ASSERT_EQ(a.events, QStringList({"started", "completed"}));
    // Proves that the run really wrote tokens into the database. Without that write, the cheap
    // runs below would show nothing special.
    ASSERT_TRUE(tokens->load_tokens(a.provider->provider_name()));
    // The second pass begins with what the first cheap run left, including the tokens it saved at
    // its end.
    for (int start = 0; start < 2; ++start) {
        a.restart();
        // The credentials are opened again before the token store is built on them and the run
        // saves its tokens.
        ASSERT_TRUE(a.credentials->unlock("correct horse"));
        save_tokens();
        a.provider->clear_calls();
        a.sync();
        EXPECT_EQ(a.events, QStringList({"started", "completed"})) << start;
        EXPECT_EQ(a.provider->calls_of("download").count(payload), 0) << start;
        EXPECT_EQ(a.provider->calls_of("upload").count(payload), 0) << start;
        EXPECT_EQ(tokens->load_tokens(a.provider->provider_name())->access, "access-1") << start;
    }
}

// Another program (the sqlite3 shell, say) writes through a connection of its own while
// this one runs: in WAL mode that moves neither this connection's change counts nor the
// database file, until a checkpoint.
TEST_F(SyncEngineTest, AnEditMadeByAnotherConnectionWhileTheProgramRunsIsSynced) {
    struct Case {
        const char* what;
        const char* sql;
        const char* uuid;
        const char* color;
    };
    const Case cases[] = {
        {"an edit", "UPDATE tags SET color = '#0000aa', updated_at = '2030-01-01 10:00:00' WHERE sync_uuid = 'tag-1'",
         "tag-1", "#0000aa"},
        {"a new row",
         "INSERT INTO tags (sync_uuid, name, color, updated_at) VALUES ('tag-9', 'qa', '#00aa00', "
         "'2030-01-02 10:00:00')",
         "tag-9", "#00aa00"},
    };
    sync_both();
    for (const Case& c : cases) {
        // Three runs bring both sides into step: a sends what it has, b takes it, and a's second
        // run confirms the cloud's state. After that a has every reason to skip the payload, which
        // is where a missed outside edit would show.
        a.sync();
        b.sync();
        a.sync();  // both sides known to be in step: the cheap run
        ASSERT_EQ(a.events, QStringList({"started", "completed"})) << c.what;
        sqlite3* other = nullptr;
        // A plain SQLite handle is used so that the edit passes by the program's own database
        // class and whatever that class counts.
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(a.path("marivelt.db")).constData(), &other, SQLITE_OPEN_READWRITE,
                                  nullptr),
                  SQLITE_OK);
        // As any program writing beside a running one: the checkpoint after each run opens
        // and closes a connection of its own, which holds off a new one's first lock briefly.
        sqlite3_busy_timeout(other, 10000);
        char* error = nullptr;
        // EXPECT is used so that the lines after it still run. The message from sqlite3_exec has
        // to be released with sqlite3_free, which accepts a null pointer when there was no error.
        EXPECT_EQ(sqlite3_exec(other, c.sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        a.sync();
        EXPECT_EQ(a.events, QStringList({"started", "completed"})) << c.what;
        b.sync();
        EXPECT_EQ(b.tag_color(c.uuid), QString::fromLatin1(c.color)) << c.what;
        // The other connection stays open through both runs, so the edit has to be noticed while
        // that program is still there, without relying on its close.
        sqlite3_close(other);
    }
}

TEST_F(SyncEngineTest, ARunAfterAnUploadOnlyChecksTheCloudStillHoldsItsBytesAndMergesWhenItDoesNot) {
    const QString payload = QStringLiteral("/Marivelt/sync_tags_v1.json");
    const auto calls = [&payload](SyncDevice& device, const char* operation) {
        return device.provider->calls_of(QString::fromLatin1(operation)).count(payload);
    };
    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    a.sync();
    ASSERT_EQ(a.events, QStringList({"started", "completed"}));
    a.provider->clear_calls();
    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    EXPECT_FALSE(a.stats->any());
    EXPECT_EQ(calls(a, "download"), 1);  // its bytes, to compare with what was uploaded
    EXPECT_EQ(calls(a, "upload"), 0);
    // After the comparing run the log is cleared again, so the next count tells whether a
    // remembers that the cloud holds its bytes.
    a.provider->clear_calls();
    a.sync();
    EXPECT_EQ(calls(a, "download"), 0);  // the cloud's revision of them is known by now

    // Another device's upload is merged, though nothing changed here.
    b.add_tag("tag-2", "qa", "#00ff00", "2024-06-01 10:00:00");
    b.sync();
    ASSERT_TRUE(b.events.contains("completed")) << b.events.join("; ").toStdString();
    a.sync();
    EXPECT_EQ(a.tag_color("tag-2"), "#00ff00");

    // An edit here goes out; a copy rewritten in the cloud since that upload is merged.
    a.sync();
    // The runs just before have settled b's tag, so this edit is the one thing the next run has to
    // send.
    a.add_tag("tag-3", "dev", "#0000ff", "2024-06-02 10:00:00");
    a.sync();
    EXPECT_EQ(cloud_json("sync_tags_v1.json")["tags"].size(), 3u);
    PayloadJson rewritten = cloud_json("sync_tags_v1.json");
    // tag-4 is put straight into the cloud's copy, as if another device had written it after a's
    // upload. a has no local change now, so a run that trusted its last upload would miss it.
    rewritten["tags"].push_back(
        {{"sync_uuid", "tag-4"}, {"updated_at", "2024-06-03T10:00:00Z"}, {"name", "ops"}, {"color", "#123456"}});
    // Unlike the plain dumps in other tests, this copy is written through
    // payload_rules::file_text, so it has the form the payload rules give a file. The run is
    // expected to leave it as it is.
    write_cloud("sync_tags_v1.json", payload_rules::file_text(rewritten));
    a.provider->clear_calls();
    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    EXPECT_EQ(a.tag_color("tag-4"), "#123456");
    EXPECT_EQ(calls(a, "upload"), 0);  // the cloud's copy was the merge already
}

TEST_F(SyncEngineTest, AHigherCloudEpochReplacesTheLocalRowsByTheCloudsOwn) {
    sync_both();
    // This row is newer than anything in the cloud and would survive a regular merge. It has to
    // disappear because a higher epoch makes the cloud's rows the whole truth.
    b.add_tag("tag-never-uploaded", "gone", "#000000", "2024-07-01 10:00:00");
    PayloadJson meta = cloud_json("sync_meta.json");
    meta["epoch"] = 2;
    write_cloud("sync_meta.json", QByteArray::fromStdString(meta.dump(2)));
    b.sync();
    EXPECT_EQ(b.events, QStringList({"started", "completed"}));
    SyncStats pulled{1, 0, 0, 0};
    // The full pull is flagged in the stats beside the one row taken, so a replacement can be told
    // from a merge that brought in the same number of rows.
    pulled.full_pull = true;
    EXPECT_EQ(b.stats, pulled);
    EXPECT_EQ(b.tag_count(), 1);
    // b takes over epoch 2, after which the cloud's epoch is no longer higher than its own.
    EXPECT_EQ(b.state->local_epoch(), 2);
}

TEST_F(SyncEngineTest, EqualTimesConvergeOnOneCopyAndStopMoving) {
    // Both devices hold the same uuid with the same time, so the time cannot decide and both must
    // break the tie in the same way, whichever runs first.
    a.add_tag("tag-1", "prod", "#aaaaaa", "2024-05-01 10:00:00");
    b.add_tag("tag-1", "prod", "#bbbbbb", "2024-05-01 10:00:00");
    a.sync();
    b.sync();
    // b's run has put its copy into the cloud, and a needs this further run to take it over.
    a.sync();
    ASSERT_EQ(a.tag_color("tag-1"), b.tag_color("tag-1"));
    EXPECT_EQ(a.tag_color("tag-1"), "#bbbbbb");  // the larger canonical copy
    a.provider->clear_calls();
    b.provider->clear_calls();
    a.sync();
    b.sync();
    EXPECT_EQ(a.stats, SyncStats{});
    EXPECT_EQ(b.stats, SyncStats{});
    // The two upload lists are joined and must be empty together. Devices that each preferred
    // their own copy would go on overwriting each other here.
    EXPECT_EQ(a.provider->calls_of("upload") + b.provider->calls_of("upload"), QStringList());
}

TEST_F(SyncEngineTest, AListWhereAValueBelongsLeavesThatRecordOutAndTheRestArrives) {
    a.add_tag("tag-1", "prod", "#aaaaaa", "2024-05-01 10:00:00");
    a.sync();
    PayloadJson payload = cloud_json("sync_tags_v1.json");
    // The inner braces make the name a JSON array holding "x" where a text belongs. The record has
    // a uuid and a time, so the bad value is all that is wrong with it.
    payload["tags"].push_back({{"sync_uuid", "tag-bad"}, {"updated_at", "2024-05-01T10:00:00Z"}, {"name", {"x"}}});
    // tag-1 gets a new colour and a far later time in the same payload, which shows that the good
    // record beside the bad one is still applied.
    payload["tags"][0]["color"] = "#cccccc";
    payload["tags"][0]["updated_at"] = "2030-01-01T00:00:00Z";
    write_cloud("sync_tags_v1.json", QByteArray::fromStdString(payload.dump(2)));
    for (int run = 0; run < 2; ++run) {
        a.sync();
        EXPECT_EQ(a.events, QStringList({"started", "completed"})) << run;
        ASSERT_TRUE(a.stats.has_value());
        // The record is counted again in the second run too, so it is not quietly forgotten after
        // the first report.
        EXPECT_EQ(a.stats->not_applied, 1) << run;
        EXPECT_EQ(a.tag_color("tag-1"), "#cccccc");
        EXPECT_EQ(a.tag_count(), 1);
        const PayloadJson cloud = cloud_json("sync_tags_v1.json");
        ASSERT_EQ(cloud["tags"].size(), 2u);
        EXPECT_EQ(cloud["tags"][1]["name"], PayloadJson::array({"x"}));  // kept for a device that can read it
    }
}

TEST_F(SyncEngineTest, ADuplicatedRecordInTheCloudKeepsTheLaterCopy) {
    PayloadJson payload = payload_rules::empty_payload(tags_payload());
    // Both entries mean the same tag, since the blanks around the second uuid do not count. The
    // later copy stands first, so a reader that let the last entry win would end up with #111111.
    payload["tags"] = {
        {{"sync_uuid", "tag-1"}, {"updated_at", "2024-05-02T10:00:00Z"}, {"name", "new"}, {"color", "#222222"}},
        {{"sync_uuid", " tag-1 "}, {"updated_at", "2024-05-01T10:00:00Z"}, {"name", "old"}, {"color", "#111111"}},
    };
    // No device has run yet, so the folder in the cloud has to be made before a file can be
    // written into it.
    QDir().mkpath(harness.cloud.filePath("Marivelt"));
    write_cloud("sync_tags_v1.json", QByteArray::fromStdString(payload.dump()));
    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    EXPECT_EQ(a.tag_color("tag-1"), "#222222");
    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
}

TEST_F(SyncEngineTest, ASecondRunWhileOneIsPausedEndsSilently) {
    // The run is held at its folder request, after started has been reported and before anything
    // was transferred.
    const auto gate = a.provider->pause_at("create_folder", "/Marivelt");
    bool done = false;
    auto first = [&]() -> QCoro::Task<> {
        co_await a.engine->sync();
        done = true;
    };
    start_task(first());
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 10000));
    EXPECT_TRUE(a.engine->is_running());
    // The second call has to return while the first is still held. It adds no event, so the list
    // below still has the one started.
    EXPECT_EQ(finish(a.engine->sync()), QString());
    EXPECT_EQ(a.events, QStringList({"started"}));
    gate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    EXPECT_FALSE(a.engine->is_running());
}

TEST_F(SyncEngineTest, AProviderClearedOrReplacedMidRunIsHonouredAtTheNextStep) {
    for (const bool replace : {false, true}) {
        a.events.clear();
        // The second pass works on a provider put in place by the first, so the call number is
        // computed from the current log instead of being fixed.
        const auto gate = a.provider->pause_at(
            "download", "/Marivelt/sync_meta.json",
            static_cast<int>(a.provider->calls_of("download").count("/Marivelt/sync_meta.json")) + 1);
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await a.engine->sync();
            done = true;
        };
        start_task(run());
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 10000));
        auto replacement = std::make_shared<FolderCloudProvider>(harness.cloud.path());
        // A weak pointer watches the old provider without keeping it alive.
        const std::weak_ptr<FolderCloudProvider> held = a.provider;
        // The change is made while the old provider's request is still open. With a null provider,
        // the fixture's own reference is dropped as well, so the run is the last to hold it.
        a.engine->set_provider(replace ? replacement : nullptr);
        if (!replace) a.provider.reset();
        gate->release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        if (replace) {
            EXPECT_EQ(a.events.last(), "completed");
            // The uploads must appear in the replacement's log, which shows that the rest of the
            // run went through the new provider and not the one it began with.
            EXPECT_FALSE(replacement->calls_of("upload").isEmpty());
        } else {
            EXPECT_EQ(a.events.last(), "error: No cloud provider is set");
            EXPECT_TRUE(held.expired());  // the run let go of it once its request ended
            // The cleared provider is replaced by the unused one, so that the second pass has a
            // provider to start from.
            a.provider = replacement;
            a.engine->set_provider(a.provider);
        }
    }
}

TEST_F(SyncEngineTest, ShutdownMidRunLeavesTheClosedDatabaseAlone) {
    a.add_tag("tag-1", "prod", "#aaaaaa", "2024-05-01 10:00:00");
    const auto gate = a.provider->pause_at("download", "/Marivelt/sync_tags_v1.json");
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await a.engine->sync();
        done = true;
    };
    start_task(run());
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 10000));
    // shutdown() has to return while the download is still held, as the gate is opened only
    // further down. The database is then closed under the waiting run, which must not touch it
    // when it resumes.
    EXPECT_EQ(finish(a.engine->shutdown()), QString());
    a.database->close();
    gate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_FALSE(a.database->is_open());
    EXPECT_EQ(a.events.last(), "error: Sync stopped: the program is closing");
    // And no later run starts.
    a.sync();
    // Not even started is reported, so the engine turns the run away before it begins.
    EXPECT_EQ(a.events, QStringList());
    EXPECT_FALSE(a.database->is_open());
}

// Starts a wait for the engine's run; `result` is set once the wait returns.
QCoro::Task<> wait_into(SyncEngine& engine, std::chrono::milliseconds timeout, std::optional<bool>* result) {
    // The engine and the optional are passed by reference and pointer, so both must outlive the
    // wait. An empty optional means the wait is still going on, false that the time ran out, and
    // true that no run is left.
    const bool ended = co_await engine.wait_for_run(timeout);
    *result = ended;
}

TEST_F(SyncEngineTest, WaitingForTheRunReturnsAtOnceWhenIdleAndOnceAHeldRunHasEnded) {
    std::optional<bool> idle;
    start_task(wait_into(*a.engine, std::chrono::seconds(10), &idle));
    EXPECT_EQ(idle, true);  // without a turn of the event loop

    // A force push counts as a run just like a regular sync: the wait must hold for both, and both
    // report the same two events.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "force push" : "sync");
        a.events.clear();
        const auto gate =
            a.provider->pause_at("create_folder", "/Marivelt",
                                 static_cast<int>(a.provider->calls_of("create_folder").count("/Marivelt")) + 1);
        bool run_returned = false;
        auto run = [&]() -> QCoro::Task<> {
            if (force) {
                const SyncEngine::ForcePushOutcome outcome = co_await a.engine->force_push();
                Q_UNUSED(outcome);
            } else {
                co_await a.engine->sync();
            }
            run_returned = true;
        };
        start_task(run());
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 10000));

        std::optional<bool> waited;
        bool run_returned_first = false;
        auto waiter = [&]() -> QCoro::Task<> {
            co_await wait_into(*a.engine, std::chrono::seconds(10), &waited);
            // Notes whether the caller of the run had already continued when the waiter woke. The
            // check below requires that order, so code after a wait can rely on the caller having
            // its result.
            run_returned_first = run_returned;
        };
        start_task(waiter());
        // The event loop turns for 50 ms with the run held, which gives a wait that ends too early
        // the chance to show itself.
        QTest::qWait(50);
        EXPECT_FALSE(waited.has_value());
        gate->release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return waited.has_value(); }, 10000));
        EXPECT_EQ(waited, true);
        EXPECT_TRUE(run_returned_first);
        EXPECT_FALSE(a.engine->is_running());
        EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    }
}

TEST_F(SyncEngineTest, AWaitEndsAtItsBoundAndShutdownThenStopsTheHeldRun) {
    a.add_tag("tag-1", "prod", "#aaaaaa", "2024-05-01 10:00:00");
    const auto gate = a.provider->pause_at("download", "/Marivelt/sync_tags_v1.json");
    // No flag marks the end of this run, because the last wait in the test is what observes it.
    start_task(a.engine->sync());
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 10000));

    std::optional<bool> bounded;
    start_task(wait_into(*a.engine, std::chrono::milliseconds(100), &bounded));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bounded.has_value(); }, 10000));
    // Running out of time gives false and ends just the wait. The run itself stays held and still
    // counts as running.
    EXPECT_EQ(bounded, false);
    EXPECT_TRUE(a.engine->is_running());

    EXPECT_EQ(finish(a.engine->shutdown()), QString());
    std::optional<bool> after;
    // A wait begun after shutdown must still follow the stopped run to its end and return true
    // once the gate lets it go.
    start_task(wait_into(*a.engine, std::chrono::seconds(10), &after));
    gate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return after.has_value(); }, 10000));
    EXPECT_EQ(after, true);
    EXPECT_EQ(a.events.last(), "error: Sync stopped: the program is closing");
    // The stopped run wrote nothing more: the tags payload never went up.
    EXPECT_TRUE(a.provider->calls_of("upload").filter("sync_tags_v1.json").isEmpty());
}

TEST_F(SyncEngineTest, RenewedTokensAreSavedAtOnceAndAfterTheRun) {
    QStringList saved;
    a.engine->set_token_save_callback([&](const QString& access, const QString&) { saved << access; });
    a.provider->renew_tokens("renewed", "refresh");
    // Renewing outside a run calls the callback straight away, which gives the first entry; the
    // end of the following run adds the second.
    EXPECT_EQ(saved, QStringList({"renewed"}));
    a.sync();
    EXPECT_EQ(saved, QStringList({"renewed", "renewed"}));
}

TEST_F(SyncEngineTest, ThePreSyncCopyHoldsWhatTheWriteAheadLogHoldsAndItsCompanions) {
    const auto fixed = std::chrono::system_clock::now();
    a.engine->set_clock([fixed] { return fixed; });  // every run writes the same copy name
    a.write("config.json", "{}");
    a.add_tag("tag-wal", "in the log", "#010101", "2024-05-01 10:00:00");
    a.sync();
    const QDir backups(a.path("backups"));
    const QStringList copies = backups.entryList({"marivelt_*.db"});
    ASSERT_EQ(copies.size(), 1);
    // The copy is opened as a database of its own. The tag may still have been in the write-ahead
    // log when the copy was made, so copying the main file alone could have missed it.
    Database copy(backups.filePath(copies[0]));
    EXPECT_EQ(copy.fetchone("SELECT name FROM tags WHERE sync_uuid = 'tag-wal'").value()[0].to_text(), "in the log");
    // Closed before the second run, which writes a copy under the same name.
    copy.close();
    // Dropping the three characters of ".db" leaves the stem that the companions share, so
    // marivelt_X.db goes with marivelt_X.vault.key and marivelt_X.config.json.
    const QString base = copies[0].chopped(3);
    for (const QString& companion : {base + ".vault.key", base + ".config.json"}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(backups.filePath(companion)).constData(), &info), 0)
            << companion.toStdString();
        EXPECT_EQ(info.st_mode & 0777, 0600);
    }
    // The eleventh set removes the oldest by name, with its companions.
    for (int i = 0; i < 10; ++i) {
        // The number is padded to two digits so that names sort by age: 7 gives
        // marivelt_20000101_000007. The ten old sets and the current one make eleven, and 000000
        // is the one to go.
        const QString old = QStringLiteral("marivelt_20000101_0000%1").arg(i, 2, 10, QLatin1Char('0'));
        for (const char* suffix : {".db", ".vault.key", ".config.json"})
            QFile(backups.filePath(old + suffix)).open(QIODevice::WriteOnly);
    }
    a.sync();
    EXPECT_EQ(backups.entryList({"marivelt_*.db"}).size(), 10);
    EXPECT_FALSE(QFile::exists(backups.filePath("marivelt_20000101_000000.db")));
    EXPECT_FALSE(QFile::exists(backups.filePath("marivelt_20000101_000000.vault.key")));
    EXPECT_TRUE(QFile::exists(backups.filePath("marivelt_20000101_000001.db")));
}

// A run hashes, copies and checkpoints the live database beside the program's own
// connection: SQLite's locks stay with the process through all of it, so no other
// program removes the log under the next edit.
TEST_F(SyncEngineTest, ARunLeavesTheProcessHoldingSqlitesLocksOnItsDatabase) {
    a.write("config.json", "{}");
    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    const QString database = a.path("marivelt.db");
    // Checked before the run as well, so that the same answer afterwards means the locks were kept
    // and not that the probe can never succeed.
    ASSERT_FALSE(another_process_could_lock(database));
    a.sync();
    ASSERT_EQ(a.events, QStringList({"started", "completed"}));
    a.sync();  // the second run finds the hash of the first
    Database second(database);
    EXPECT_EQ(second.fetchone("SELECT COUNT(*) FROM tags").value()[0].to_int(), 1);
    // On POSIX systems, closing any descriptor of a file drops all the locks the process holds on
    // it. A run that opened the database file itself and closed it again would let another process
    // lock it here.
    EXPECT_FALSE(another_process_could_lock(database));
    a.add_tag("tag-2", "dev", "#00ff00", "2024-05-01 10:00:00");
    // The connection opened earlier must see the new row, which shows that both still work on the
    // same write-ahead log.
    EXPECT_EQ(second.fetchone("SELECT COUNT(*) FROM tags").value()[0].to_int(), 2);
}

TEST_F(SyncEngineTest, GuardsEndRunsSilentlyAndTheTimerTakesAtLeastAMinute) {
    a.provider->set_authenticated(false);
    a.sync();
    // A device that is not signed in skips the run without any event, so there is neither a start
    // nor an error to show.
    EXPECT_EQ(a.events, QStringList());
    // The interval is given in minutes, and 0 is raised to 1, which is 60000 ms; 7 stays as it is
    // and gives 420000 ms.
    a.engine->start_auto_sync(0);
    EXPECT_EQ(a.engine->auto_sync_interval_ms(), 60 * 1000);
    a.engine->start_auto_sync(7);
    EXPECT_EQ(a.engine->auto_sync_interval_ms(), 7 * 60 * 1000);
    a.engine->stop_auto_sync();
    EXPECT_FALSE(a.engine->auto_sync_active());
}

}  // namespace
}  // namespace marivelt::testing
