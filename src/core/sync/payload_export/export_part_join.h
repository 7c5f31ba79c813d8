#pragma once

#include "core/sync/payload_export/export_part_plan.h"
#include "core/sync/payload_export/local_payload.h"
#include "core/sync/payload_export/payload_part_export.h"

#include <vector>

namespace marivelt {

// Puts the parts of a parted export back together as one connection's export reads
// them: the same members, lists in the same order, the same row snapshots.
class ExportPartJoin {
public:
    // `reads` holds each part's read in the plan's order; they are emptied.
    static LocalPayload join(const SyncPayloadSpec& spec, const std::vector<ExportPartPlan::Part>& parts,
                             std::vector<PayloadPartExport::Read>& reads, bool with_rows);
};

}  // namespace marivelt
