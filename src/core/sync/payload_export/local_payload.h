#pragma once

#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payloads/sync_entity.h"

#include <memory>

namespace marivelt {

class ExportSnapshot;

// A payload as this device holds it, with the rows it was exported from.
struct LocalPayload {
    PayloadJson payload;
    payload_store::RowSnapshots rows;
    // Where the rows are read after the merge instead: the state the export read.
    std::shared_ptr<ExportSnapshot> snapshot;
};

}  // namespace marivelt
