#include "ui/sync/lost_changes_notice.h"

#include "core/sync/engine/sync_engine.h"
#include "core/sync/payload_merge/lost_changes.h"
#include "ui/widgets/toast.h"

#include <QStringList>

#include <algorithm>

namespace marivelt {

LostChangesNotice::LostChangesNotice(SyncEngine& engine, QObject* parent) : QObject(parent) {
    connect(&engine, &SyncEngine::sync_completed, this, [](const SyncStats& stats) {
        const QString text = toast_text(stats.lost);
        if (!text.isEmpty()) ToastManager::instance().show_toast(text, QStringLiteral("warning"), TOAST_MS);
    });
}

QString LostChangesNotice::toast_text(const LostChanges& lost) {
    if (lost.empty() || lost.listed().empty()) return {};
    if (lost.count() == 1) return QStringLiteral("Sync: ") + lost.listed().front().sentence();
    const int shown = std::min<int>(NAMED, static_cast<int>(lost.listed().size()));
    QStringList names;
    for (int at = 0; at < shown; ++at) names << lost.listed()[at].named();
    const int more = lost.count() - shown;
    QString listing;
    if (more > 0) {
        listing = names.join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(more);
    } else {
        const QString last = names.takeLast();
        listing = names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    }
    return QStringLiteral("Sync: your changes to %1 were replaced by changes from other devices").arg(listing);
}

}  // namespace marivelt
