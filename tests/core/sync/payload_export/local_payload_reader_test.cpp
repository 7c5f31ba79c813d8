/*
 * Checks that an export read in several parts, on several connections, equals the one read on a
 * single connection. Most tests fill a vault, take a one-part or direct export as the expected
 * result, and compare the serialised payload and the row snapshots with it. The last one has no
 * fixed expectation: a thread keeps committing while exports run, and each export is checked
 * against a rule that holds in every committed state, three links per host. Reads go through
 * LocalPayloadReader as tasks that run_task waits for, on a WorkerPool that has to outlive them.
 */
#include "core/sync/payload_export/local_payload_reader.h"
#include "core/database/database.h"
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payloads/records_payload.h"
#include "support/task_runner.h"
#include "utils/worker_pool.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace marivelt::testing {
namespace {

// A vault in a file, which further connections can open, holding the vault row with id 1 that the
// inserted hosts and groups name.
struct LocalReaderVault {
    LocalReaderVault() {
        database.initialize();
        database.execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
    }

    // Must stay ahead of the database: the path comes from it, and the reverse order of
    // destruction closes the database before the directory goes.
    QTemporaryDir dir;
    Database database{dir.filePath("marivelt.db")};
};

// Throws with the reader's own error text when the task gave no value, so callers can use the
// result unchecked.
LocalPayload read_local_payload(LocalPayloadReader& reader, const SyncPayloadSpec& spec, bool with_rows) {
    TaskOutcome<LocalPayload> read = run_task(reader.read(spec, with_rows));
    if (!read.value) throw std::runtime_error("the export failed: " + read.error.toStdString());
    return std::move(*read.value);
}

// Distinct sync_uuids that are one as QString (text that is not UTF-8, blobs): the row
// snapshots keep one of them, the last in sync_uuid order, however the rows are parted.
TEST(LocalPayloadReaderTest, SyncUuidsThatAreOneAsTextReadInPartsAsOnOneConnection) {
    LocalReaderVault vault;
    // FF cannot occur in UTF-8, so FF41 read as text becomes U+FFFD followed by 'A'. EFBFBD41 is
    // the proper encoding of those same two characters, as text or as a blob. Three distinct keys
    // in the table are therefore one key as QString, and which row ends up in the snapshots
    // depends on the order of writing.
    vault.database.connection([](DatabaseConnection& c) {
        c.execute(
            "INSERT INTO tags (id, sync_uuid, name) VALUES (1, CAST(X'FF41' AS TEXT), 'a'), "
            "(2, CAST(X'EFBFBD41' AS TEXT), 'b'), (3, X'EFBFBD41', 'c')");
        c.execute(
            "INSERT INTO hosts (id, sync_uuid, vault_id, label) VALUES (1, CAST(X'FF41' AS TEXT), 1, 'a'), "
            "(2, CAST(X'EFBFBD41' AS TEXT), 1, 'b'), (3, X'EFBFBD41', 1, 'c'), (4, CAST(X'C0AF' AS TEXT), 1, 'd'), "
            "(5, CAST(X'EFBFBDEFBFBD' AS TEXT), 1, 'e'), (6, X'FF', 1, 'f'), (7, CAST(X'EFBFBD' AS TEXT), 1, 'g'), "
            "(8, 'a', 1, 'h'), (9, CAST(X'F09F988061' AS TEXT), 1, 'i'), (10, 'z', 1, 'j')");
        c.execute(
            "INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES (CAST(X'FF41' AS TEXT), 1, 1), "
            "(CAST(X'EFBFBD41' AS TEXT), 2, 2), (X'EFBFBD41', 3, 3), ('l', 8, 1)");
    });
    WorkerPool workers{4};
    LocalPayloadReader one_connection(vault.database, workers, 1, true);
    const SyncPayloadSpec spec = records_payload();
    const LocalPayload expected = read_local_payload(one_connection, spec, true);
    // The payload is a list and keeps all ten hosts, while the snapshots are a map by QString and
    // hold fewer.
    ASSERT_EQ(expected.payload["hosts"].size(), 10u);
    ASSERT_LT(expected.rows.at("hosts").size(), 10u);  // the snapshots did fold some together
    // Sixteen is more than the ten hosts, so ranges with few rows or none are covered as well.
    for (const int parts : {2, 5, 16}) {
        SCOPED_TRACE(parts);
        LocalPayloadReader in_parts(vault.database, workers, parts, true);
        const LocalPayload local = read_local_payload(in_parts, spec, true);
        // Comparing the serialised text makes the order of records and members count too.
        EXPECT_EQ(local.payload.dump(), expected.payload.dump());
        EXPECT_TRUE(local.rows == expected.rows);
    }
}

// A database that no second connection sees is read under its lock, whole.
TEST(LocalPayloadReaderTest, ADatabaseInMemoryIsReadUnderItsLock) {
    Database database(":memory:");
    database.initialize();
    database.connection([](DatabaseConnection& c) {
        c.execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        c.execute("INSERT INTO tags (id, sync_uuid, name) VALUES (1, 't-1', 'a')");
        c.execute("INSERT INTO hosts (id, sync_uuid, vault_id, label) VALUES (1, 'h-1', 1, 'a'), (2, 'h-2', 1, 'b')");
        c.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-1', 1, 1), ('l-2', 2, 1)");
    });
    const SyncPayloadSpec spec = records_payload();
    payload_store::RowSnapshots expected_rows;
    // The expected result comes from the plain export on the database's own connection, with no
    // reader involved.
    const PayloadJson expected = database.connection(
        [&](DatabaseConnection& c) { return payload_store::export_payload(c, spec, &expected_rows); });
    ASSERT_EQ(expected["host_tags"].size(), 2u);
    WorkerPool workers{4};
    // Four parts are asked for, yet the result has to be that of one whole read.
    LocalPayloadReader reader(database, workers, 4, true);
    const LocalPayload local = read_local_payload(reader, spec, true);
    EXPECT_EQ(local.payload.dump(), expected.dump());
    EXPECT_TRUE(local.rows == expected_rows);
}

// Left to size its parts itself, the reader reads a large vault in as many parts as the
// cores allow, with the same result.
TEST(LocalPayloadReaderTest, ALargeVaultReadInPartsOfItsOwnChoiceAsOnOneConnection) {
    LocalReaderVault vault;
    vault.database.connection([](DatabaseConnection& c) {
        c.execute("INSERT INTO groups_ (id, sync_uuid, vault_id, name) VALUES (1, 'g-1', 1, 'g'), (2, 'g-2', 1, 'h')");
        c.execute("UPDATE groups_ SET parent_id = 1 WHERE id = 2");
        c.execute("INSERT INTO tags (id, sync_uuid, name) VALUES (1, 't-1', 'a'), (2, 't-2', 'b'), (3, 't-3', 'c')");
        // Hosts alternate between the two groups and chain to the host before: i = 0 has no chain,
        // i = 5 is in group 2 and chains to id 5, the sixth host being id 6. The random sync_uuids
        // scatter neighbours over the ranges, so references have to resolve across parts.
        for (int i = 0; i < 1500; ++i) {
            const std::int64_t host =
                c.execute(
                     "INSERT INTO hosts (sync_uuid, vault_id, label, group_id, ssh_host_chain_id) VALUES "
                     "(?, 1, 'h', ?, ?)",
                     {new_sync_uuid(), 1 + i % 2, i > 0 ? DatabaseValue(i) : DatabaseValue()})
                    .last_row_id;
            for (int tag = 1; tag <= 3; ++tag)
                c.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES (?, ?, ?)",
                          {new_sync_uuid(), host, tag});
        }
        c.execute("INSERT INTO sync_tombstones (entity_type, sync_uuid, deleted_at) VALUES ('hosts', 'h-x', 'x')");
    });
    WorkerPool workers{4};
    LocalPayloadReader one_connection(vault.database, workers, 1, true);
    // No part count is given, so the reader chooses one from the vault's size.
    LocalPayloadReader by_size(vault.database, workers);
    const SyncPayloadSpec spec = records_payload();
    for (const bool with_rows : {true, false}) {
        SCOPED_TRACE(with_rows);
        const LocalPayload expected = read_local_payload(one_connection, spec, with_rows);
        const LocalPayload local = read_local_payload(by_size, spec, with_rows);
        // 1500 hosts with three tags each give 4500 links.
        ASSERT_EQ(expected.payload["host_tags"].size(), 4500u);
        EXPECT_EQ(local.payload.dump(), expected.payload.dump());
        EXPECT_TRUE(local.rows == expected.rows);
    }
}

// A writer that keeps adding hosts with three links each and deleting the oldest, one
// transaction each: every state it commits has three links per host. An export whose
// parts saw two states would show links of hosts it lacks, or a count off by three.
TEST(LocalPayloadReaderTest, AWriteCommittedWhileThePartsOpenShowsInAllOfThemOrNone) {
    LocalReaderVault vault;
    Database& database = vault.database;
    database.execute("INSERT INTO tags (id, sync_uuid, name) VALUES (1, 't-1', 'a'), (2, 't-2', 'b'), (3, 't-3', 'c')");
    // Adds a host and its three links within the caller's connection call, so that the rule of
    // three per host holds whenever a commit is seen.
    auto add_host = [](DatabaseConnection& c) {
        const std::int64_t host =
            c.execute("INSERT INTO hosts (sync_uuid, vault_id, label) VALUES (?, 1, 'h')", {new_sync_uuid()})
                .last_row_id;
        for (int tag = 1; tag <= 3; ++tag)
            c.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES (?, ?, ?)",
                      {new_sync_uuid(), host, tag});
    };
    database.connection([&](DatabaseConnection& c) {
        for (int i = 0; i < 200; ++i) add_host(c);
    });

    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::atomic<bool> writer_failed{false};
    // Stopped and joined however the test leaves.
    struct Writer {
        // An ASSERT returns from the test early, and destroying a thread that is still joinable
        // ends the program. The flags are declared before the writer, so they outlive the thread
        // that uses them.
        std::atomic<bool>& stop;
        std::thread thread;
        ~Writer() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } writer{stop, std::thread([&] {
                 // An exception that leaves a thread's function ends the program, so it is turned
                 // into a flag the test can report.
                 try {
                     for (int i = 0; !stop; ++i) {
                         database.connection([&](DatabaseConnection& c) {
                             add_host(c);
                             // Links go with their host.
                             if (i % 2 == 1) c.execute("DELETE FROM hosts WHERE id = (SELECT MIN(id) FROM hosts)");
                         });
                         // Counted once the connection call has returned, so a higher count means
                         // a finished write.
                         ++commits;
                         std::this_thread::yield();
                     }
                 } catch (...) {
                     writer_failed = true;
                 }
             })};

    WorkerPool workers{8};
    const SyncPayloadSpec spec = records_payload();
    LocalPayloadReader readers[] = {{database, workers, 4, true}, {database, workers, 7, true}};
    for (int round = 0; round < 25 && !writer_failed; ++round) {
        // Several exports at once, each of its own moment.
        std::vector<TaskOutcome<LocalPayload>> reads;
        {
            std::vector<QCoro::Task<LocalPayload>> tasks;
            // A QCoro task starts running when it is called, so all four are under way before the
            // first is waited for. Exports 0 and 2 use four parts, 1 and 3 seven, and export 1
            // goes without rows.
            for (int i = 0; i < 4; ++i) tasks.push_back(readers[i % 2].read(spec, i != 1));
            for (QCoro::Task<LocalPayload>& task : tasks) reads.push_back(run_task(std::move(task)));
        }
        for (std::size_t i = 0; i < reads.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", export " + std::to_string(i));
            ASSERT_TRUE(reads[i].value) << reads[i].error.toStdString();
            const LocalPayload& local = *reads[i].value;
            std::set<std::string> hosts;
            for (const PayloadJson& host : local.payload["hosts"]) hosts.insert(host["sync_uuid"].get<std::string>());
            const PayloadJson& links = local.payload["host_tags"];
            EXPECT_EQ(links.size(), 3 * hosts.size());
            std::vector<std::string> strays;
            for (const PayloadJson& link : links) {
                const PayloadJson& host = link["host_sync_uuid"];
                // A reference that found no row is null, so the type is tested before get(), which
                // would throw on it. Such a link counts as a stray.
                if (!host.is_string() || !hosts.contains(host.get<std::string>()) || !link["tag_sync_uuid"].is_string())
                    strays.push_back(link.dump());
            }
            EXPECT_TRUE(strays.empty()) << strays.size() << " links of hosts not in the export, the first: "
                                        << (strays.empty() ? "" : strays.front());
            if (i == 1) continue;  // read without the row snapshots
            EXPECT_EQ(local.rows.at("hosts").size(), hosts.size());
            EXPECT_EQ(local.rows.at("host_tags").size(), links.size());
        }
        // The next round reads a later state.
        const int seen = commits;
        // Waits for at least one more commit, but gives up after 20 seconds so that a stalled
        // writer cannot hang the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (commits == seen && !writer_failed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    // Joined here so that the flags are final when they are checked; the destructor then finds
    // nothing left to join.
    stop = true;
    writer.thread.join();
    EXPECT_FALSE(writer_failed);
    // Without a single commit the exports would have had no concurrent write to withstand.
    EXPECT_GT(commits, 0);
}

}  // namespace
}  // namespace marivelt::testing
