/*
 * Turns a span of sync_uuids into an SQL condition with the values it binds, and orders bounds as
 * the column itself is ordered, so that neighbouring ranges sharing a bound neither overlap nor
 * leave a gap.
 */
#include "core/sync/payload_export/export_range.h"

#include <algorithm>
#include <cstring>

namespace marivelt {

namespace {

// Text is bound as bytes and cast, so that no conversion through UTF-16 alters it.
std::string export_range_operand(const ExportRange::Bound& bound) {
    return bound.text ? "CAST(? AS TEXT)" : "?";
}

}  // namespace

bool ExportRange::Bound::operator<(const Bound& other) const {
    if (text != other.text) return text;
    const auto common = static_cast<std::size_t>(std::min(bytes.size(), other.bytes.size()));
    // With an empty side nothing is compared and the lengths alone decide.
    const int order = common == 0 ? 0 : std::memcmp(bytes.constData(), other.bytes.constData(), common);
    return order != 0 ? order < 0 : bytes.size() < other.bytes.size();
}

std::string ExportRange::condition() const {
    std::string sql;
    // Each piece opens with AND, so the query needs a WHERE term before it.
    if (_from) sql += " AND sync_uuid >= " + export_range_operand(*_from);
    if (_to) sql += " AND sync_uuid < " + export_range_operand(*_to);
    return sql;
}

DatabaseParams ExportRange::params() const {
    DatabaseParams params;
    // Same tests and order as in condition(), as the placeholders are positional.
    if (_from) params.emplace_back(_from->bytes);
    if (_to) params.emplace_back(_to->bytes);
    return params;
}

}  // namespace marivelt
