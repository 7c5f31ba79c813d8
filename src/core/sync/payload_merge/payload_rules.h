#pragma once

#include "core/sync/payload_merge/secret_check.h"
#include "core/sync/payloads/sync_entity.h"

#include <QString>

#include <string>

namespace marivelt {

// The rules every payload shares, over the payload's own entity list: sanitising, the
// canonical text that decides equality, and the per-record merge with tombstones.
namespace payload_rules {

// "version", an empty list per entity type, empty "tombstones".
PayloadJson empty_payload(const SyncPayloadSpec& spec);

// Keeps only the payload's lists and their object elements; trims sync_uuids, drops
// records and tombstones without one, normalises their times, keeps one record per
// sync_uuid (the later; at equal times the larger canonical copy) and one tombstone per
// (entity type, sync_uuid) (the later), and sorts every list.
PayloadJson sanitize(const SyncPayloadSpec& spec, const PayloadJson& payload);
// Likewise, taking the records out of `payload` instead of copying them.
PayloadJson sanitize(const SyncPayloadSpec& spec, PayloadJson&& payload);

// Compact JSON with sorted keys and non-ASCII escaped: two payloads are equal when
// their canonical texts are.
std::string canonical_text(const PayloadJson& value);

// The canonical text of a payload without the fields that do not decide a difference:
// two devices whose copies differ only in their own row ids hold the same payload.
std::string comparison_text(const SyncPayloadSpec& spec, const PayloadJson& payload);

// The canonical text of a record without the fields that do not decide a difference.
std::string record_comparison_text(const SyncEntity& entity, const PayloadJson& record);

// Whether `candidate` replaces `kept` as the one copy of a record, as the merge ranks
// them: the later copy; at equal times the copy whose secrets open under this device's
// key (`secrets`; the old key's copy of a re-encrypted row never comes back), then the
// larger canonical copy.
bool wins_over(const SyncEntity& entity, const PayloadJson& candidate, const PayloadJson& kept,
               const SecretCheck& secrets = {});

// Merges two sanitised payloads: tombstones win over records, the later record wins,
// and at equal times the copy whose secrets open, then the larger canonical copy, so
// every device settles on one copy. Tombstones deleted before `tombstone_cutoff` (sync
// time form; empty keeps all) are dropped, alike on every device, so the cloud's copy
// loses them as well.
PayloadJson merge(const SyncPayloadSpec& spec, const PayloadJson& local, const PayloadJson& remote,
                  const std::string& tombstone_cutoff = {}, const SecretCheck& secrets = {});

// Merged records whose sync_uuid the cloud's list of that entity type lacks.
int count_pushed(const SyncPayloadSpec& spec, const PayloadJson& merged, const PayloadJson& remote);

// Two-space indentation, non-ASCII as \u escapes.
QByteArray file_text(const PayloadJson& payload);

}  // namespace payload_rules

}  // namespace marivelt
