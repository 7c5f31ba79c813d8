/*
 * Checks that a record about to be written takes its key, here a host and tag pair, away from a
 * row that holds it under another sync_uuid. A small host_tags table is filled, a series of
 * take-overs and inserts runs on one connection, and the remaining links are compared as one text.
 * The same series runs for three set-ups of PayloadKeyOwners, which must end alike.
 */
#include "core/sync/payloads/payload_key_owners.h"
#include "core/database/database.h"
#include "core/sync/payloads/records_payload.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace marivelt {
namespace {

// The reference points into spec, so the caller has to keep spec alive while it is used.
const SyncEntity& links_entity(const SyncPayloadSpec& spec) {
    return *spec.entity(QStringLiteral("host_tags"));
}

SyncColumnValues link_values(std::int64_t host, std::int64_t tag) {
    return {{QStringLiteral("host_id"), host}, {QStringLiteral("tag_id"), tag}};
}

// Gives the links as "sync_uuid:tag_id" in tag order, with "-" for a missing sync_uuid, so a
// surviving row without one would show up as "-:2".
std::string links(Database& database) {
    std::string joined;
    for (const DatabaseRow& row :
         database.fetchall("SELECT ifnull(sync_uuid, '-') || ':' || tag_id FROM host_tags ORDER BY tag_id")) {
        if (!joined.empty()) joined += ' ';
        joined += row[0].to_text().toStdString();
    }
    return joined;
}

// The keys read once (a long list applied together) and asked per record (a short list,
// or one record at a time) replace the same rows.
TEST(PayloadKeyOwners, ARecordReplacesTheRowHoldingItsKeyUnderAnotherSyncUuid) {
    struct Mode {
        const char* what;
        std::size_t records;
        bool kept_current;
    };
    // 5000 records with kept_current false must still be asked for singly: the count alone does
    // not choose the way.
    for (const Mode mode :
         {Mode{"read once", 5000, true}, Mode{"asked per record", 10, true}, Mode{"one at a time", 5000, false}}) {
        // A new database for each mode makes the ids start afresh, which the literal host and tag
        // ids below rely on.
        QTemporaryDir dir;
        Database database(dir.filePath("marivelt.db"));
        database.initialize();
        database.execute("INSERT INTO hosts (sync_uuid, vault_id, label) VALUES ('h-1', 1, 'web')");
        for (const char* tag : {"t-1", "t-2", "t-3", "t-4"})
            database.execute("INSERT INTO tags (sync_uuid, name) VALUES (?, ?)", {tag, tag});
        database.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-a', 1, 1)");
        database.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES (NULL, 1, 2)");
        database.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-c', 1, 3)");
        const SyncPayloadSpec spec = records_payload();
        database.connection([&](DatabaseConnection& connection) {
            PayloadKeyOwners owners(connection, links_entity(spec), mode.records, mode.kept_current);
            // The first two calls remove l-a and the row without a sync_uuid. The third finds its
            // own row and leaves it, the fourth finds none, and the fifth has a NULL in its key,
            // so it matches nothing.
            owners.take_over(link_values(1, 1), QStringLiteral("l-new"));
            owners.take_over(link_values(1, 2), QStringLiteral("l-x"));
            owners.take_over(link_values(1, 3), QStringLiteral("l-c"));
            owners.take_over(link_values(1, 4), QStringLiteral("l-d"));
            owners.take_over({{QStringLiteral("host_id"), 1}, {QStringLiteral("tag_id"), DatabaseValue()}},
                             QStringLiteral("l-null"));
            // As the apply writes the records after each take-over.
            connection.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-new', 1, 1)");
            connection.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-d', 1, 4)");
            // A key taken over again within the pass: the row written first gives way.
            owners.take_over(link_values(1, 4), QStringLiteral("l-e"));
        });
        // Tags 2 and 4 are missing because l-x and l-e took their keys over but were not inserted
        // afterwards.
        EXPECT_EQ(links(database), "l-new:1 l-c:3") << mode.what;
    }
}

}  // namespace
}  // namespace marivelt
