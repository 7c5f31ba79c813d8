#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <QString>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>

namespace marivelt {

// What a run reads of the cloud's "sync_meta.json", as another device wrote it.
namespace remote_sync_meta {

// The largest epoch a force push writes or a run reads: one below the 64-bit limit.
constexpr std::int64_t LARGEST_EPOCH = std::numeric_limits<std::int64_t>::max() - 1;

// The metadata's epoch, 0 when it names none; an epoch past LARGEST_EPOCH (or not a
// whole number) raises IoError rather than being cast.
std::int64_t epoch_of(const PayloadJson& meta);
// The hashes it names by file; none when it names none.
std::optional<std::map<QString, QString>> file_hashes_of(const PayloadJson& meta);
// When the device that wrote it last changed its files, in seconds since the Unix epoch.
std::optional<double> last_modified_of(const PayloadJson& meta);

}  // namespace remote_sync_meta

}  // namespace marivelt
