/*
 * Turns the engine's signals about conflicting records into warning toasts. A completed run gives
 * up to two, one for changes that gave way and one for changes that were kept, each worded by a
 * static function whose empty result means no toast. A clock found ahead is told at most once in
 * the life of this object.
 */
#include "ui/sync/lost_changes_notice.h"

#include "core/sync/engine/sync_engine.h"
#include "core/sync/payloads/lost_changes.h"
#include "ui/widgets/toast.h"

#include <QStringList>

#include <algorithm>

namespace marivelt {

namespace {

// The first few records by name, then how many more: host "a", host "b" and 3 more.
QString listing_of(const LostChanges& changes) {
    // Callers must pass a count of two or more with at least one record listed. A count of 5 with
    // 3 listed gives three names "and 2 more"; a count of 2 with both listed gives "a and b".
    const int shown = std::min<int>(LostChangesNotice::NAMED, static_cast<int>(changes.listed().size()));
    QStringList names;
    for (int at = 0; at < shown; ++at) names << changes.listed()[at].named();
    const int more = changes.count() - shown;
    if (more > 0) return names.join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(more);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

}  // namespace

LostChangesNotice::LostChangesNotice(SyncEngine& engine, QObject* parent) : QObject(parent) {
    connect(&engine, &SyncEngine::sync_completed, this, [](const SyncStats& stats) {
        for (const QString& text : {toast_text(stats.lost), kept_toast_text(stats.kept)}) {
            if (!text.isEmpty()) ToastManager::instance().show_toast(text, QStringLiteral("warning"), TOAST_MS);
        }
    });
    connect(&engine, &SyncEngine::clock_ahead, this, [this](const QString& device, int minutes) {
        // The flag is never cleared, so a later signal shows nothing, even for another device.
        if (_clock_told) return;
        _clock_told = true;
        ToastManager::instance().show_toast(clock_ahead_text(device, minutes), QStringLiteral("warning"), TOAST_MS);
    });
}

QString LostChangesNotice::clock_ahead_text(const QString& device, int minutes) {
    // The minutes are filled in before the device, so a device name that holds a marker such as %1
    // is left as it is.
    return QStringLiteral(
               "Sync: a record from the cloud is stamped %1 minutes ahead of this device's clock. The clock of %2 or "
               "this device's own is off: until it is set right, changes made here may give way to that device's.")
        .arg(minutes)
        .arg(device);
}

QString LostChangesNotice::toast_text(const LostChanges& lost) {
    // A count without listed records gives no text either, since front() and listing_of() need a
    // record to name.
    if (lost.empty() || lost.listed().empty()) return {};
    if (lost.count() == 1) return QStringLiteral("Sync: ") + lost.listed().front().sentence();
    return QStringLiteral("Sync: your changes to %1 were replaced by changes from other devices").arg(listing_of(lost));
}

QString LostChangesNotice::kept_toast_text(const LostChanges& kept) {
    if (kept.empty() || kept.listed().empty()) return {};
    if (kept.count() == 1) return QStringLiteral("Sync: ") + kept.listed().front().sentence();
    return QStringLiteral("Sync: %1 were also changed on other devices; this device's versions were kept")
        .arg(listing_of(kept));
}

}  // namespace marivelt
