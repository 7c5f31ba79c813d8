#pragma once

#include "core/sync/payloads/sync_entity.h"

namespace marivelt {

// What an apply has to write: a merged payload cut down to what differs from the local one.
namespace payload_delta {

// The merged payload (same keys) holding only the records that the local payload lacks
// or holds otherwise (row ids of the exporting device aside), and the tombstones that
// are new here or name a local record. Both payloads sanitised.
PayloadJson changes(const SyncPayloadSpec& spec, const PayloadJson& local, const PayloadJson& merged);

// Whether two sanitised payloads hold the same, row ids of the exporting device aside:
// what comparing their canonical texts tells, without writing them.
bool same_payload(const SyncPayloadSpec& spec, const PayloadJson& left, const PayloadJson& right);

}  // namespace payload_delta

}  // namespace marivelt
