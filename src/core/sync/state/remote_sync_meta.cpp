/*
 * Reads single members out of metadata that another device wrote. Each function looks up its own
 * member and keeps no state, so they can be called in any order. A missing epoch reads as 0, while
 * missing or wrongly typed hashes and times read as none.
 */
#include "core/sync/state/remote_sync_meta.h"

#include "core/sync/payloads/sync_time.h"
#include "utils/errors.h"

#include <cmath>
#include <string>

namespace marivelt::remote_sync_meta {

std::int64_t epoch_of(const PayloadJson& meta) {
    constexpr std::int64_t LARGEST = LARGEST_EPOCH;
    const auto out_of_range = [] { return IoError("sync_meta.json holds an epoch out of range"); };
    const auto found = meta.find("epoch");
    if (found == meta.end()) return 0;
    std::int64_t epoch = 0;
    // Compared as unsigned before the conversion: 18446744073709551615 would otherwise turn into
    // -1 and pass the limit below.
    if (found->is_number_unsigned()) {
        if (found->get<std::uint64_t>() > std::uint64_t(LARGEST)) throw out_of_range();
        epoch = found->get<std::int64_t>();
    } else if (found->is_number_integer()) {
        epoch = found->get<std::int64_t>();
    } else if (found->is_number()) {
        const double number = found->get<double>();
        // Only a whole double well inside the 64-bit range reaches the cast: 3.0 gives 3, 3.5
        // throws.
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9.2e18) throw out_of_range();
        epoch = static_cast<std::int64_t>(number);
    } else if (found->is_string()) {
        bool ok = false;
        epoch = QString::fromStdString(found->get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok) return 0;
    }
    // Text can still bring the 64-bit maximum itself, one above the limit. Negative epochs pass.
    if (epoch > LARGEST) throw out_of_range();
    return epoch;
}

std::optional<std::map<QString, QString>> file_hashes_of(const PayloadJson& meta) {
    const auto found = meta.find("file_hashes");
    if (found == meta.end() || !found->is_object() || found->empty()) return std::nullopt;
    std::map<QString, QString> hashes;
    for (const auto& [name, hash] : found->items()) {
        // Entries that are not text are skipped, so an object holding nothing else gives an empty
        // map, not none.
        if (hash.is_string()) hashes[QString::fromStdString(name)] = QString::fromStdString(hash.get<std::string>());
    }
    return hashes;
}

std::optional<double> last_modified_of(const PayloadJson& meta) {
    const auto found = meta.find("last_modified");
    if (found == meta.end() || !found->is_string()) return std::nullopt;
    return sync_time::parse_local_iso(QString::fromStdString(found->get<std::string>()));
}

}  // namespace marivelt::remote_sync_meta
