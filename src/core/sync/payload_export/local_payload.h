#pragma once

#include "core/sync/payload_export/payload_export.h"
#include "core/sync/sync_entity.h"

namespace marivelt {

// A payload as this device holds it, with the rows it was exported from.
struct LocalPayload {
    PayloadJson payload;
    payload_store::RowSnapshots rows;
};

}  // namespace marivelt
