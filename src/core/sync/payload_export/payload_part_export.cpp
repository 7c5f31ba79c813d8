/*
 * Reads one part of a split export, turning each slice into a record list in slice order and
 * adding the tombstones if the part carries them.
 */
#include "core/sync/payload_export/payload_part_export.h"

#include "core/database/lent_statements.h"
#include "core/sync/payload_export/payload_export.h"

#include <utility>

namespace marivelt {

PayloadPartExport::Read PayloadPartExport::read(const ExportPartPlan::Part& part, bool with_rows) {
    // The per-row look-ups of the export hooks run thousands of times.
    const LentStatements statements(_connection);
    ExportReferences references(_connection, _references);
    Read read;
    read.lists.reserve(part.slices.size());
    // Sized before the loop so that snapshot i belongs to list i; without rows it stays empty and
    // must not be indexed.
    if (with_rows) read.snapshots.resize(part.slices.size());
    for (std::size_t i = 0; i < part.slices.size(); ++i) {
        const ExportPartPlan::Slice& slice = part.slices[i];
        PayloadEntityExport entity(_connection, _spec.entities[slice.entity], references);
        read.lists.push_back(entity.read(with_rows ? &read.snapshots[i] : nullptr, slice.range));
    }
    if (part.tombstones) read.tombstones = payload_store::export_tombstones(_connection, _spec);
    return read;
}

}  // namespace marivelt
