#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace marivelt {

// Times of synchronised records. The sync time form is UTC to the second,
// "YYYY-MM-DDTHH:MM:SSZ": fixed width, so text order is time order.
namespace sync_time {

// Reads an ISO 8601 date, or date and time ("T" or a blank between them, optional
// fraction of a second, optional "Z" or numeric offset), as seconds since the Unix
// epoch in UTC; a time without zone is UTC. Nothing for any other text.
std::optional<std::int64_t> parse_iso(QStringView text);

// Any payload value to seconds since the epoch: empty, null, zero or unreadable values
// give the epoch start.
std::int64_t parse_ts(const nlohmann::ordered_json& value);
std::int64_t parse_ts(const QString& text);

// Seconds since the epoch in the sync time form.
QString format_ts(std::int64_t seconds);

QString normalize_ts(const nlohmann::ordered_json& value);
QString normalize_ts(const QString& text);

// Reads "last_modified" of the cloud's metadata: a trailing "Z" is UTC, a time without
// zone is this device's local time. Seconds since the epoch; nothing when unreadable.
std::optional<double> parse_local_iso(const QString& text);

}  // namespace sync_time

}  // namespace marivelt
