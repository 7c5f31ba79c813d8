#pragma once

#include "core/sync/payload_export/export_part_plan.h"
#include "core/sync/payload_export/export_references.h"
#include "core/sync/payload_export/payload_entity_export.h"
#include "core/sync/payloads/sync_entity.h"

#include <memory>
#include <vector>

namespace marivelt {

class DatabaseConnection;

// One part of a parted export, read on its own connection of the export's state.
class PayloadPartExport {
public:
    // What a part read: per slice its records and, read with rows, its row snapshots;
    // the tombstones when the part carries them (else null).
    struct Read {
        std::vector<PayloadJson> lists;
        std::vector<PayloadEntityExport::Snapshots> snapshots;
        PayloadJson tombstones;
    };

    // `references`: the referred tables, read once on a connection of the same state.
    PayloadPartExport(DatabaseConnection& connection, const SyncPayloadSpec& spec,
                      std::shared_ptr<const ExportReferences> references)
        : _connection(connection), _spec(spec), _references(std::move(references)) {}

    Read read(const ExportPartPlan::Part& part, bool with_rows);

private:
    DatabaseConnection& _connection;
    const SyncPayloadSpec& _spec;
    std::shared_ptr<const ExportReferences> _references;
};

}  // namespace marivelt
