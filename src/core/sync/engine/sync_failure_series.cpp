/*
 * Keeps a start time and the latest reason, where a valid start time alone marks a running series
 * and both texts are empty without one.
 */
#include "core/sync/engine/sync_failure_series.h"

#include <QLocale>

namespace marivelt {

bool SyncFailureSeries::fail(const QString& reason, const QDateTime& when) {
    _reason = reason;
    // The reason is already replaced by now, so a repeated failure refreshes the text but keeps
    // the first time.
    if (_since.isValid()) return false;
    _since = when;
    return true;
}

void SyncFailureSeries::succeed() {
    _since = {};
    _reason.clear();
}

QString SyncFailureSeries::description(const QDateTime& now) const {
    if (!failing()) return {};
    return QStringLiteral("Sync failing since %1: %2").arg(since_text(now), _reason);
}

QString SyncFailureSeries::since_text(const QDateTime& now) const {
    if (!failing()) return {};
    const QDateTime local = _since.toLocalTime();
    // The C locale keeps month names English whatever the system language.
    const QLocale english = QLocale::c();
    return local.date() == now.toLocalTime().date() ? english.toString(local.time(), QStringLiteral("HH:mm"))
                                                    : english.toString(local, QStringLiteral("d MMM HH:mm"));
}

}  // namespace marivelt
