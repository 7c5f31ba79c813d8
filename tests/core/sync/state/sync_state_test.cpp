#include "core/sync/state/sync_state.h"
#include "core/sync/engine/conflict_resolver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

struct SyncStateTest : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("sync_state.json");

    void write(const QByteArray& text) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    }
};

TEST_F(SyncStateTest, LoadsWhatItCanAndStopsAtTheFirstBadValue) {
    struct Case {
        const char* text;
        std::int64_t epoch;
        const char* device_id;  // nullptr: a new one
        const char* provider;
    };
    const Case cases[] = {
        {R"({"provider": "OneDrive", "device_id": "abcd1234", "local_epoch": "3"})", 3, "abcd1234", "OneDrive"},
        {R"({"provider": "Dropbox", "local_epoch": 2})", 2, nullptr, "Dropbox"},
        {R"({"device_id": "", "local_epoch": 1})", 1, "", ""},
        {R"({"provider": "OneDrive", "device_id": "abcd1234", "local_epoch": "three"})", 0, "abcd1234", "OneDrive"},
        {R"({"provider": 5, "device_id": "abcd1234", "local_epoch": 4})", 0, "", ""},
        {R"({"provider": "OneDrive", "device_id": "abcd1234", "local_ep)", 0, "", ""},  // a cut file
    };
    for (const Case& c : cases) {
        write(c.text);
        const SyncState state(path);
        EXPECT_EQ(state.local_epoch(), c.epoch) << c.text;
        EXPECT_EQ(state.provider(), c.provider) << c.text;
        if (c.device_id) {
            EXPECT_EQ(state.device_id(), c.device_id) << c.text;
        } else {
            EXPECT_EQ(state.device_id().size(), 8) << c.text;
        }
    }
}

TEST_F(SyncStateTest, WritesItsSevenKeysInOrderAndReadsThemBack) {
    SyncState state(path);
    EXPECT_EQ(state.device_id().size(), 8);
    EXPECT_FALSE(QFile::exists(path));  // nothing written at construction
    state.set_clock([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1714557600)); });
    state.set_provider("OneDrive");
    state.update_after_sync("dbhash", "dbhash", {{"vault.key", "k1"}, {"config.json", "c1"}});
    state.advance_epoch(4);
    const QString text = QString::fromUtf8(state.to_text());
    const QStringList keys = {"\"provider\"",  "\"last_sync\"",   "\"remote_hash\"", "\"local_hash\"",
                              "\"device_id\"", "\"local_epoch\"", "\"file_hashes\""};
    for (int i = 1; i < keys.size(); ++i)
        EXPECT_LT(text.indexOf(keys[i - 1]), text.indexOf(keys[i])) << keys[i].toStdString();
    EXPECT_TRUE(text.startsWith("{\n  \"provider\": \"OneDrive\""));

    const SyncState again(path);
    EXPECT_EQ(again.device_id(), state.device_id());
    EXPECT_EQ(again.local_epoch(), 4);
    EXPECT_EQ(again.local_hash(), "dbhash");
    EXPECT_EQ(again.synced_file_hash("vault.key"), "k1");
    EXPECT_EQ(again.synced_file_hash("config.json"), "c1");
    ASSERT_TRUE(again.last_sync());
    EXPECT_EQ(again.last_sync()->toSecsSinceEpoch(), 1714557600);
}

// What a run found of its payloads outlives the process; a member out of shape is left
// out alone (the first run then cycles in full), the rest of the state still loads.
TEST_F(SyncStateTest, SavedPayloadFactsComeBackAndOnesOutOfShapeAreLeftOut) {
    SavedUnchangedPayloads saved;
    saved.folder = "OneDrive:/Marivelt";
    saved.database_hash = QString(64, 'a');
    saved.files["sync_records_v2.json"].settled_revision = "rev-1:100";
    saved.files["sync_identities_v1.json"].upload_digest = QByteArray(32, '\x11');
    saved.files["sync_identities_v1.json"].upload_revision = "rev-2:200";
    saved.files["sync_auxiliary_v1.json"].applied_revision = "rev-3:300";
    saved.files["sync_auxiliary_v1.json"].applied_digest = QByteArray(32, '\x22');
    {
        SyncState state(path);
        state.set_unchanged_payloads(saved);
        state.set_provider("OneDrive");
    }
    EXPECT_EQ(SyncState(path).unchanged_payloads(), saved);

    const QByteArray shapes[] = {
        R"("facts")",
        R"({"folder": "OneDrive:/Marivelt", "database_hash": "short", "files": {}})",
        R"({"folder": "", "database_hash": "AAAA", "files": {}})",
        R"({"folder": "OneDrive:/Marivelt", "database_hash": "AAAA", "files": []})",
        R"({"folder": "OneDrive:/Marivelt", "database_hash": "AAAA", "files": {"x": {"settled_revision": 5}}})",
    };
    for (QByteArray shape : shapes) {
        shape.replace("AAAA", QByteArray(64, 'a'));
        write(R"({"provider": "OneDrive", "device_id": "abcd1234", "local_epoch": 3, "unchanged_payloads": )" + shape +
              "}");
        const SyncState state(path);
        EXPECT_FALSE(state.unchanged_payloads()) << shape.toStdString();
        EXPECT_EQ(state.local_epoch(), 3) << shape.toStdString();
        EXPECT_EQ(state.device_id(), "abcd1234") << shape.toStdString();
    }
}

TEST_F(SyncStateTest, FileHashesAreEmptyForAMissingFile) {
    EXPECT_EQ(SyncState::compute_file_hash(dir.filePath("missing")), "");
    write("");
    EXPECT_EQ(SyncState::compute_file_hash(path), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const QByteArray big(20000, 'x');
    write(big);
    EXPECT_EQ(SyncState::compute_file_hash(path),
              QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
}

TEST(ConflictResolver, DecidesByStrategyThenByTime) {
    struct Case {
        ConflictStrategy strategy;
        std::optional<double> local, remote;
        const char* winner;
    };
    const Case cases[] = {
        {ConflictStrategy::KEEP_LOCAL, 1.0, 2.0, "local"},
        {ConflictStrategy::KEEP_REMOTE, 2.0, 1.0, "remote"},
        {ConflictStrategy::LAST_WRITE_WINS, std::nullopt, std::nullopt, "local"},
        {ConflictStrategy::LAST_WRITE_WINS, std::nullopt, 1.0, "remote"},
        {ConflictStrategy::LAST_WRITE_WINS, 1.0, std::nullopt, "local"},
        {ConflictStrategy::LAST_WRITE_WINS, 1.0, 1.5, "remote"},
        {ConflictStrategy::LAST_WRITE_WINS, 1.5, 1.5, "local"},
    };
    for (const Case& c : cases) EXPECT_EQ(ConflictResolver(c.strategy).resolve(c.local, c.remote), c.winner);
    EXPECT_EQ(conflict_strategy_from_text("keep_remote"), ConflictStrategy::KEEP_REMOTE);
    EXPECT_EQ(conflict_strategy_from_text("whatever"), ConflictStrategy::LAST_WRITE_WINS);
    EXPECT_EQ(conflict_strategy_text(ConflictStrategy::KEEP_LOCAL), "keep_local");
}

}  // namespace
}  // namespace marivelt
