#include "core/sync/payload_export/export_part_plan.h"

#include "core/database/database_connection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace marivelt {

namespace {

// Sampled sync_uuids per range: enough that a range's share strays little from its due.
constexpr std::uint64_t EXPORT_PLAN_SAMPLES_PER_RANGE = 32;
// A tombstone costs about a three-member record.
constexpr double EXPORT_PLAN_TOMBSTONE_COST = 3.0;
// A part may take a little more than its share rather than leave a sliver to the next.
constexpr double EXPORT_PLAN_SLACK = 1.2;

// A table's row ids from the first to the last: their span stands for its row count.
struct ExportPlanRowIds {
    std::int64_t first = 0;
    std::uint64_t span = 0;  // last - first
    double rows = 0.0;
};

ExportPlanRowIds export_plan_row_ids(DatabaseConnection& connection, const QString& table) {
    // Apart, so that each is one look-up in the table's tree, not a scan of it.
    const std::string quoted = "\"" + table.toStdString() + "\"";
    const auto row =
        connection.fetchone("SELECT (SELECT MIN(rowid) FROM " + quoted + "), (SELECT MAX(rowid) FROM " + quoted + ")");
    if (!row || (*row)[0].is_null()) return {};
    ExportPlanRowIds ids;
    ids.first = (*row)[0].to_int();
    // Unsigned, so that ids at both ends of the 64-bit range do not overflow.
    ids.span = static_cast<std::uint64_t>((*row)[1].to_int()) - static_cast<std::uint64_t>(ids.first);
    ids.rows = static_cast<double>(ids.span) + 1.0;
    return ids;
}

// About what a row costs to read and build: the row itself, its members, the hook's
// members and an export condition.
double export_plan_row_cost(const SyncEntity& entity) {
    return 8.0 + static_cast<double>(entity.fields.size() + entity.references.size()) + (entity.on_export ? 4.0 : 0.0) +
           (entity.export_where.isEmpty() ? 0.0 : 4.0);
}

// Where `ranges` ranges of the table's synchronised rows end: quantiles of sync_uuids
// sampled at row ids spread evenly over the table, in SQLite's own order.
std::vector<ExportRange::Bound> export_plan_cuts(DatabaseConnection& connection, const SyncEntity& entity,
                                                 const ExportPlanRowIds& ids, std::size_t ranges) {
    const std::string sql = "SELECT sync_uuid FROM \"" + entity.table.toStdString() +
                            "\" WHERE rowid >= ? AND sync_uuid IS NOT NULL AND sync_uuid <> '' ORDER BY rowid LIMIT 1";
    const std::uint64_t wanted = EXPORT_PLAN_SAMPLES_PER_RANGE * ranges;
    const std::uint64_t step = std::max<std::uint64_t>(1, ids.span / wanted);
    std::vector<ExportRange::Bound> samples;
    for (std::uint64_t offset = 0, taken = 0; taken < wanted && offset <= ids.span; offset += step, ++taken) {
        const auto rowid = static_cast<std::int64_t>(static_cast<std::uint64_t>(ids.first) + offset);
        connection.query(sql, {rowid}, [&](const DatabaseCursor& row) {
            const DatabaseCursor::Cell cell = row.cell(0);
            // A text column holds no numbers; one that did would sort before every cut.
            if (cell.type != DatabaseCursor::Cell::Type::TEXT && cell.type != DatabaseCursor::Cell::Type::BYTES) return;
            samples.push_back({cell.type == DatabaseCursor::Cell::Type::TEXT,
                               QByteArray(cell.data, static_cast<qsizetype>(cell.size))});
        });
        if (ids.span - offset < step) break;  // the next one lies past the last row id
    }
    std::sort(samples.begin(), samples.end());
    samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
    std::vector<ExportRange::Bound> cuts;
    for (std::size_t range = 1; range < ranges && !samples.empty(); ++range) {
        const ExportRange::Bound& cut = samples[range * samples.size() / ranges];
        if (cuts.empty() || cuts.back() < cut) cuts.push_back(cut);
    }
    return cuts;
}

}  // namespace

double ExportPartPlan::estimated_cost(DatabaseConnection& connection, const SyncPayloadSpec& spec) {
    double cost = export_plan_row_ids(connection, QStringLiteral("sync_tombstones")).rows * EXPORT_PLAN_TOMBSTONE_COST;
    for (const SyncEntity& entity : spec.entities)
        cost += export_plan_row_ids(connection, entity.table).rows * export_plan_row_cost(entity);
    return cost;
}

ExportPartPlan::ExportPartPlan(DatabaseConnection& connection, const SyncPayloadSpec& spec, int parts)
    : _limit(std::max(1, parts)) {
    std::vector<ExportPlanRowIds> ids;
    std::vector<double> costs;
    double total = 0.0;
    for (const SyncEntity& entity : spec.entities) {
        ids.push_back(export_plan_row_ids(connection, entity.table));
        costs.push_back(ids.back().rows * export_plan_row_cost(entity));
        total += costs.back();
    }
    const double tombstones =
        export_plan_row_ids(connection, QStringLiteral("sync_tombstones")).rows * EXPORT_PLAN_TOMBSTONE_COST;
    total += tombstones;
    _target = total / _limit;

    for (std::size_t entity = 0; entity < spec.entities.size(); ++entity) {
        std::size_t ranges = 1;
        if (_limit > 1 && _target > 0.0 && costs[entity] > _target * EXPORT_PLAN_SLACK)
            ranges = static_cast<std::size_t>(std::clamp(std::lround(costs[entity] / _target), 1L, long{_limit}));
        std::vector<ExportRange::Bound> cuts;
        if (ranges > 1) cuts = export_plan_cuts(connection, spec.entities[entity], ids[entity], ranges);
        const double share = costs[entity] / static_cast<double>(cuts.size() + 1);
        std::optional<ExportRange::Bound> from;
        for (ExportRange::Bound& cut : cuts) {
            place({entity, ExportRange(from, cut)}, false, share);
            from = std::move(cut);
        }
        place({entity, ExportRange(std::move(from), std::nullopt)}, false, share);
    }
    place({}, true, tombstones);
}

void ExportPartPlan::place(Slice slice, bool tombstones, double cost) {
    const bool full = !_parts.empty() && _filled > 0.0 && _filled + cost > _target * EXPORT_PLAN_SLACK;
    if (_parts.empty() || (full && static_cast<int>(_parts.size()) < _limit)) {
        _parts.emplace_back();
        _filled = 0.0;
    }
    Part& part = _parts.back();
    if (tombstones) {
        part.tombstones = true;
    } else {
        part.slices.push_back(std::move(slice));
    }
    _filled += cost;
}

}  // namespace marivelt
