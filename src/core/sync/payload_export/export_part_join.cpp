#include "core/sync/payload_export/export_part_join.h"

#include <cstddef>
#include <utility>

namespace marivelt {

namespace {

struct ExportJoinPiece {
    std::size_t part = 0;
    std::size_t slice = 0;
};

}  // namespace

LocalPayload ExportPartJoin::join(const SyncPayloadSpec& spec, const std::vector<ExportPartPlan::Part>& parts,
                                  std::vector<PayloadPartExport::Read>& reads, bool with_rows) {
    std::vector<std::vector<ExportJoinPiece>> pieces(spec.entities.size());
    PayloadJson tombstones = PayloadJson::array();
    for (std::size_t part = 0; part < parts.size(); ++part) {
        for (std::size_t slice = 0; slice < parts[part].slices.size(); ++slice)
            pieces[parts[part].slices[slice].entity].push_back({part, slice});
        if (parts[part].tombstones) tombstones = std::move(reads[part].tombstones);
    }

    LocalPayload local;
    PayloadJson& payload = local.payload;
    payload = PayloadJson::object();
    // Every member's place up front, as the export does: the members' vector would copy
    // whole record lists when it grows.
    payload.get_ref<PayloadJson::object_t&>().reserve(spec.entities.size() + 2);
    payload["version"] = spec.version;
    for (std::size_t entity = 0; entity < spec.entities.size(); ++entity) {
        const QString& type = spec.entities[entity].entity_type;
        PayloadJson list = PayloadJson::array();
        auto& records = list.get_ref<PayloadJson::array_t&>();
        std::size_t size = 0;
        for (const ExportJoinPiece& piece : pieces[entity]) size += reads[piece.part].lists[piece.slice].size();
        records.reserve(size);
        for (const ExportJoinPiece& piece : pieces[entity]) {
            auto& taken = reads[piece.part].lists[piece.slice].get_ref<PayloadJson::array_t&>();
            for (PayloadJson& record : taken) records.push_back(std::move(record));
            PayloadJson::array_t().swap(taken);
        }
        payload[type.toStdString()] = std::move(list);
        if (!with_rows) continue;
        PayloadEntityExport::Snapshots& rows = local.rows[type];
        for (const ExportJoinPiece& piece : pieces[entity]) {
            PayloadEntityExport::Snapshots& taken = reads[piece.part].snapshots[piece.slice];
            if (rows.empty()) {
                rows = std::move(taken);
                continue;
            }
            // Later ranges hold later sync_uuids, so each node mostly goes to the end. Two
            // that are one as QString (text not UTF-8) keep the later row, as one read does.
            while (!taken.empty()) {
                auto node = taken.extract(taken.begin());
                const auto at = rows.insert(rows.end(), std::move(node));
                if (node) at->second = std::move(node.mapped());
            }
        }
    }
    payload["tombstones"] = std::move(tombstones);
    return local;
}

}  // namespace marivelt
