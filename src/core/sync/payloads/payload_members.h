#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <string>
#include <string_view>
#include <vector>

namespace marivelt {

// Reading a payload's lists and records without copying them: the steps that walk
// tens of thousands of records look members up by a view and compare views.
namespace payload_members {

// The payload's list under `key`; an empty list when absent or not a list.
const PayloadJson& list_of(const PayloadJson& payload, std::string_view key);

// The object's member under `key`, or null when absent (or `object` is no object).
// Compared as views: no key text is made per look-up.
const PayloadJson* member(const PayloadJson& object, std::string_view key);

// The object's text member; empty when it is absent or not a text. A view into `object`.
std::string_view text_of(const PayloadJson& object, std::string_view key);

// Each element's "sync_uuid" text (empty when absent), as views into `list`.
std::vector<std::string_view> uuids_of(const PayloadJson& list);

// Whether every view is smaller than the next: a list sanitising or merging left sorted,
// one record per sync_uuid.
bool strictly_increasing(const std::vector<std::string_view>& uuids);

// The entity's comparison_ignored fields as the equality takes them.
std::vector<std::string> ignored_fields(const SyncEntity& entity);

}  // namespace payload_members

}  // namespace marivelt
