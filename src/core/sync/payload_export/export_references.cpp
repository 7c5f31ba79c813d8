/*
 * Loads a table's row ids and sync_uuids with one query on first use and answers later look-ups
 * from memory. A table is sought in the shared set first, then among this object's own, and only
 * then queried. The hash map owns the strings; where ids lie close together, an array of pointers
 * into it serves the look-ups.
 */
#include "core/sync/payload_export/export_references.h"

#include "core/database/database_connection.h"
#include "core/sync/payload_export/export_cells.h"

#include <algorithm>

namespace marivelt {

const std::string* ExportReferences::Uuids::find(std::int64_t id) const {
    if (!_dense.empty()) {
        // Every id of the table lies in the dense range; unsigned, so no id overflows.
        const std::uint64_t offset = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(_first);
        // An id below _first wraps to a huge offset, so one test rejects both sides: id 9 with
        // _first 10 gives 2^64 - 1.
        return offset < _dense.size() ? _dense[offset] : nullptr;
    }
    const auto found = _by_id.find(id);
    return found == _by_id.end() ? nullptr : &found->second;
}

const ExportReferences::Uuids* ExportReferences::loaded(const QString& name) const {
    if (_shared) {
        if (const Uuids* shared = _shared->loaded(name)) return shared;
    }
    const auto found = _tables.find(name);
    return found == _tables.end() ? nullptr : &found->second;
}

const ExportReferences::Uuids& ExportReferences::table(const QString& name) {
    if (const Uuids* known = loaded(name)) return *known;
    std::unordered_map<std::int64_t, std::string> by_id;
    const std::string sql = "SELECT id, sync_uuid FROM \"" + name.toStdString() + "\" WHERE sync_uuid IS NOT NULL";
    _connection.query(sql, {}, [&](const DatabaseCursor& row) {
        by_id.emplace(export_cells::id(row.cell(0)).value_or(0), export_cells::text(row.cell(1)));
    });
    // Added only after the query succeeded, so a throw leaves no half-read table; map nodes do not
    // move, so earlier references stay valid.
    Uuids& uuids = _tables.emplace(name, Uuids()).first->second;
    uuids._by_id = std::move(by_id);
    if (uuids._by_id.empty()) return uuids;
    const auto [low, high] = std::minmax_element(uuids._by_id.begin(), uuids._by_id.end(),
                                                 [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::uint64_t span = static_cast<std::uint64_t>(high->first) - static_cast<std::uint64_t>(low->first);
    // 100 rows with ids 1 to 200 span 199, below 264, and get 200 slots, the gaps null.
    if (span < 2 * uuids._by_id.size() + 64) {
        uuids._first = low->first;
        uuids._dense.assign(span + 1, nullptr);
        for (const auto& [id, uuid] : uuids._by_id)
            uuids._dense[static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(uuids._first)] = &uuid;
    }
    return uuids;
}

}  // namespace marivelt
