/*
 * Converts conflict strategies to and from their setting texts and picks the winning side of a
 * conflict. A fixed strategy decides at once; last write wins compares the two modification times
 * and falls back to whichever is known.
 */
#include "core/sync/engine/conflict_resolver.h"

#include "utils/logger.h"

namespace marivelt {

namespace {
const Logger conflict_resolver_log("marivelt.core.sync.conflict_resolver");
const QString LOCAL = QStringLiteral("local");
const QString REMOTE = QStringLiteral("remote");
}  // namespace

QString conflict_strategy_text(ConflictStrategy strategy) {
    switch (strategy) {
        case ConflictStrategy::KEEP_LOCAL:
            return QStringLiteral("keep_local");
        case ConflictStrategy::KEEP_REMOTE:
            return QStringLiteral("keep_remote");
        case ConflictStrategy::LAST_WRITE_WINS:
            // Leaves the switch for the shared return below, which also answers for a value
            // outside the enumeration.
            break;
    }
    return QStringLiteral("last_write_wins");
}

ConflictStrategy conflict_strategy_from_text(const QString& text) {
    if (text == QLatin1String("keep_local")) return ConflictStrategy::KEEP_LOCAL;
    if (text == QLatin1String("keep_remote")) return ConflictStrategy::KEEP_REMOTE;
    return ConflictStrategy::LAST_WRITE_WINS;
}

QString ConflictResolver::resolve(std::optional<double> local_modified, std::optional<double> remote_modified) const {
    if (_strategy == ConflictStrategy::KEEP_LOCAL) return LOCAL;
    if (_strategy == ConflictStrategy::KEEP_REMOTE) return REMOTE;
    // With no time on either side the local copy stays. One known time beats an unknown one,
    // whatever its value.
    if (!local_modified && !remote_modified) return LOCAL;
    if (!local_modified) return REMOTE;
    if (!remote_modified) return LOCAL;
    // Strictly newer, so a tie keeps the local copy: 100.5 remote against 100.0 local gives
    // remote, 100.0 against 100.0 gives local.
    if (*remote_modified > *local_modified) {
        conflict_resolver_log.info("Conflict resolved: remote is newer");
        return REMOTE;
    }
    conflict_resolver_log.info("Conflict resolved: local is newer or equal");
    return LOCAL;
}

}  // namespace marivelt
