#pragma once

#include "core/sync/payload_export/export_range.h"
#include "core/sync/payloads/sync_entity.h"

#include <cstddef>
#include <vector>

namespace marivelt {

class DatabaseConnection;

// An export cut into parts to read side by side on connections of one committed state:
// whole entities, and large ones in sync_uuid ranges. Parts, and the slices within each,
// follow the payload's own order, so that joining them in turn gives the export's order.
class ExportPartPlan {
public:
    struct Slice {
        std::size_t entity = 0;  // its place in the payload's entity list
        ExportRange range;
    };
    struct Part {
        std::vector<Slice> slices;
        bool tombstones = false;
    };

    // About what reading the payload costs, from the row ids of its tables: cheap enough
    // to decide under a lock how many parts pay.
    static double estimated_cost(DatabaseConnection& connection, const SyncPayloadSpec& spec);

    // Up to `parts` parts of about equal cost. The ranges end at sync_uuids sampled across
    // each table, so that the shares stay about even whatever the sync_uuids look like.
    ExportPartPlan(DatabaseConnection& connection, const SyncPayloadSpec& spec, int parts);

    const std::vector<Part>& parts() const { return _parts; }

private:
    void place(Slice slice, bool tombstones, double cost);

    int _limit = 1;
    double _target = 0.0;
    double _filled = 0.0;
    std::vector<Part> _parts;
};

}  // namespace marivelt
