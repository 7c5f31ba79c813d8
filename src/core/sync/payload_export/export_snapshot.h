#pragma once

#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payloads/sync_entity.h"

#include <memory>

namespace marivelt {

class DatabaseSnapshot;

// The committed state an export read, held past it: the rows an apply compares with are
// then read for the records the merge changes only, not for every row beside the export.
// Used by one thread at a time.
class ExportSnapshot {
public:
    explicit ExportSnapshot(std::unique_ptr<DatabaseSnapshot> snapshot);
    ~ExportSnapshot();

    ExportSnapshot(const ExportSnapshot&) = delete;
    ExportSnapshot& operator=(const ExportSnapshot&) = delete;

    // The rows of the export's state that `changes` names, as an export with its rows
    // would have kept them for those records and tombstones.
    payload_store::RowSnapshots rows_named_by(const SyncPayloadSpec& spec, const PayloadJson& changes);

private:
    std::unique_ptr<DatabaseSnapshot> _snapshot;
};

}  // namespace marivelt
