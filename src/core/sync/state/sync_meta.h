#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace marivelt {

// Hashes of the data files, in their fixed order ("marivelt.db", "vault.key", "config.json").
using FileHashes = std::vector<std::pair<QString, QString>>;

// Local date and time as ISO 8601 without zone; the six-digit fraction only when not zero.
QString local_iso_time(std::chrono::system_clock::time_point when);

// The record written to the cloud as "sync_meta.json".
struct SyncMeta {
    std::int64_t epoch = 0;
    QString last_modified;
    QString device_id;
    QString device_name;
    QString app_version;
    QString db_hash;
    std::optional<FileHashes> file_hashes;

    nlohmann::ordered_json to_json() const;
    // Two-space indentation, keys in their fixed order.
    QByteArray to_text() const;
};

}  // namespace marivelt
