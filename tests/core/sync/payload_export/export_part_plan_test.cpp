#include "core/sync/payload_export/export_part_plan.h"
#include "core/database/database.h"
#include "core/database/database_snapshot.h"
#include "core/sync/payload_export/export_references.h"
#include "core/sync/payload_export/payload_entity_export.h"
#include "core/sync/payloads/records_payload.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace marivelt::testing {
namespace {

struct ExportPlanVault {
    ExportPlanVault() {
        database.initialize();
        database.execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
    }

    QTemporaryDir dir;
    Database database{dir.filePath("marivelt.db")};
};

// sync_uuids that sort across storage classes, byte values and prefixes.
const std::vector<const char*> EXPORT_PLAN_AWKWARD_UUIDS = {
    "'a'",
    "'a' || char(0)",
    "'a' || char(0) || 'b'",
    "'ab'",
    "'Z'",
    "'ü-1'",
    "CAST(X'FF41' AS TEXT)",
    "CAST(X'C0AF' AS TEXT)",
    "CAST(X'F09F988061' AS TEXT)",
    "CAST(X'EFBFBD41' AS TEXT)",
    "X''",
    "X'00'",
    "X'FF'",
    "X'EFBFBD41'",
    "'0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0'",
    "'0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0'",
};

struct ExportPlanCase {
    const char* name;
    int hosts;               // hosts with random sync_uuids, ids 1 on
    bool awkward;            // the awkward sync_uuids too, ids after them
    std::int64_t id_stride;  // between the awkward ones' ids
    int parts;
    bool every_range_filled;  // enough rows that no range can come out empty
};

const ExportPlanCase EXPORT_PLAN_CASES[] = {
    {"random sync_uuids in two", 2000, false, 1, 2, true},
    {"random sync_uuids in seven", 2000, false, 1, 7, true},
    {"awkward sync_uuids, a range per row", 0, true, 1, 16, false},
    {"awkward sync_uuids among random ones", 300, true, 1, 5, false},
    {"awkward sync_uuids at row ids far apart", 0, true, 576460752303423488, 6, false},
};

// A slice's records, and the row snapshots of the slices read so far.
struct ExportSliceRows {
    std::vector<std::string> records;
    PayloadEntityExport::Snapshots snapshots;
};

// Reads a range as a part does; its snapshots go over those of earlier ranges, as later
// rows of one read do.
void read_export_slice(DatabaseConnection& connection, const SyncEntity& entity, const ExportRange& range,
                       ExportSliceRows& rows) {
    ExportReferences references(connection);
    PayloadEntityExport::Snapshots snapshots;
    const PayloadJson list = PayloadEntityExport(connection, entity, references).read(&snapshots, range);
    for (const PayloadJson& record : list) rows.records.push_back(record["sync_uuid"].dump());
    for (auto& [uuid, values] : snapshots) rows.snapshots.insert_or_assign(uuid, std::move(values));
}

TEST(ExportPartPlanTest, RangesFollowOneAnotherAndReadWhatTheWholeTableReads) {
    for (const ExportPlanCase& plan_case : EXPORT_PLAN_CASES) {
        SCOPED_TRACE(plan_case.name);
        ExportPlanVault vault;
        vault.database.connection([&](DatabaseConnection& c) {
            for (int i = 0; i < plan_case.hosts; ++i)
                c.execute("INSERT INTO hosts (sync_uuid, vault_id, label) VALUES (?, 1, 'h')", {new_sync_uuid()});
            if (!plan_case.awkward) return;
            // The next id is taken only when a row needs it: a stride past the last row
            // would overflow with the widest stride.
            std::int64_t id = plan_case.hosts;
            for (std::size_t i = 0; i < EXPORT_PLAN_AWKWARD_UUIDS.size(); ++i) {
                id = i == 0 ? id + 1 : id + plan_case.id_stride;
                c.execute("INSERT INTO hosts (id, sync_uuid, vault_id, label) VALUES (?, " +
                              std::string(EXPORT_PLAN_AWKWARD_UUIDS[i]) + ", 1, 'h')",
                          {id});
            }
            // Rows that are not synchronised take no part.
            c.execute("INSERT INTO hosts (id, sync_uuid, vault_id, label) VALUES (?, NULL, 1, 'n'), (?, '', 1, 'e')",
                      {id + 1, id + 2});
        });
        DatabaseSnapshot snapshot(vault.database.path());
        DatabaseConnection& connection = snapshot.connection();
        const SyncPayloadSpec spec = records_payload();
        const ExportPartPlan plan(connection, spec, plan_case.parts);
        ASSERT_FALSE(plan.parts().empty());
        EXPECT_LE(plan.parts().size(), static_cast<std::size_t>(plan_case.parts));

        // Every entity in the payload's order, each in ranges that follow one another.
        std::vector<std::size_t> order;
        std::vector<ExportRange> host_ranges;
        int tombstone_parts = 0;
        for (const ExportPartPlan::Part& part : plan.parts()) {
            tombstone_parts += part.tombstones ? 1 : 0;
            for (const ExportPartPlan::Slice& slice : part.slices) {
                if (order.empty() || order.back() != slice.entity) {
                    order.push_back(slice.entity);
                    EXPECT_FALSE(slice.range.from()) << "entity " << slice.entity;
                } else {
                    EXPECT_EQ(slice.range.from(), host_ranges.empty() ? std::nullopt : host_ranges.back().to());
                }
                if (spec.entities[slice.entity].entity_type == QLatin1String("hosts"))
                    host_ranges.push_back(slice.range);
            }
        }
        EXPECT_EQ(tombstone_parts, 1);
        std::vector<std::size_t> all(spec.entities.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        EXPECT_EQ(order, all);
        ASSERT_FALSE(host_ranges.empty());
        EXPECT_FALSE(host_ranges.back().to());
        EXPECT_GE(host_ranges.size(), 2u);

        const SyncEntity& hosts = *spec.entity(QStringLiteral("hosts"));
        ExportSliceRows whole;
        read_export_slice(connection, hosts, ExportRange(), whole);
        ExportSliceRows joined;
        for (const ExportRange& range : host_ranges) {
            const std::size_t before = joined.records.size();
            read_export_slice(connection, hosts, range, joined);
            if (plan_case.every_range_filled) {
                EXPECT_GT(joined.records.size(), before);
            }
        }
        EXPECT_EQ(joined.records, whole.records);
        EXPECT_TRUE(joined.snapshots == whole.snapshots);
        EXPECT_EQ(whole.records.size(), plan_case.hosts + (plan_case.awkward ? EXPORT_PLAN_AWKWARD_UUIDS.size() : 0u));
    }
}

}  // namespace
}  // namespace marivelt::testing
