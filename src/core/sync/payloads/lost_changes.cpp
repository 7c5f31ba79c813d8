/*
 * Keeps a bounded list of lost changes beside their full count, and turns both into log lines.
 */
#include "core/sync/payloads/lost_changes.h"

#include <utility>

namespace marivelt {

void LostChanges::add(LostChange change) {
    ++_count;
    if (_listed.size() < static_cast<std::size_t>(LISTED)) _listed.push_back(std::move(change));
}

LostChanges& LostChanges::operator+=(const LostChanges& other) {
    // add() counts the listed changes again, so only the rest is added below: 60 counted with 50
    // listed leaves 10.
    const int unlisted = other._count - static_cast<int>(other._listed.size());
    for (const LostChange& change : other._listed) add(change);
    _count += unlisted;
    return *this;
}

QStringList LostChanges::log_lines() const {
    QStringList lines;
    for (const LostChange& change : _listed) {
        QString line = change.sentence();
        // A sentence starts in lower case and is never empty, so the first character exists.
        line[0] = line[0].toUpper();
        lines << line;
    }
    const int unlisted = _count - static_cast<int>(_listed.size());
    if (unlisted > 0)
        lines << QStringLiteral("And %1 more changes of this device gave way to other devices' changes").arg(unlisted);
    return lines;
}

}  // namespace marivelt
