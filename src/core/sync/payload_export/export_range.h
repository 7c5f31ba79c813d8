#pragma once

#include "core/database/database_value.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <utility>

namespace marivelt {

// The synchronised rows of a table from `from` (included) up to `to` (excluded) in
// sync_uuid order; an open end reaches past the first or the last row.
class ExportRange {
public:
    // A sync_uuid as SQLite stores it: text keeps its very bytes, valid UTF-8 or not, so
    // that SQL compares it exactly as ORDER BY sync_uuid orders the rows.
    struct Bound {
        bool text = true;  // else a blob
        QByteArray bytes;

        // SQLite's order for the column (BINARY): text before blobs, then the bytes as
        // unsigned, a prefix before what it begins.
        bool operator<(const Bound& other) const;
        bool operator==(const Bound& other) const = default;
    };

    ExportRange() = default;
    ExportRange(std::optional<Bound> from, std::optional<Bound> to) : _from(std::move(from)), _to(std::move(to)) {}

    const std::optional<Bound>& from() const { return _from; }
    const std::optional<Bound>& to() const { return _to; }

    // The condition on sync_uuid, " AND ..." (nothing for the whole table), and the
    // values it binds in turn.
    std::string condition() const;
    DatabaseParams params() const;

private:
    std::optional<Bound> _from;
    std::optional<Bound> _to;
};

}  // namespace marivelt
