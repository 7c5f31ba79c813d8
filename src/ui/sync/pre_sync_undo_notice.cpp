#include "ui/sync/pre_sync_undo_notice.h"

#include "core/sync/engine/sync_engine.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QMessageBox>

namespace marivelt {

namespace {

const Logger pre_sync_undo_notice_log("marivelt.ui.sync.pre_sync_undo_notice");

bool ask_to_bring_back(QWidget* parent) {
    return QMessageBox::question(parent, QStringLiteral("Bring Back Earlier Records?"),
                                 QStringLiteral("Bring back the records this device held before the cloud copy "
                                                "replaced them? They are merged with the cloud's records at the "
                                                "next sync, so the newer of each record is kept on every device."),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

PreSyncUndoNotice::PreSyncUndoNotice(SyncEngine& engine, std::function<void()> refresh_records, QWidget* dialog_parent,
                                     QObject* parent)
    : QObject(parent),
      _engine(engine),
      _refresh_records(std::move(refresh_records)),
      _dialog_parent(dialog_parent),
      _confirm(ask_to_bring_back) {
    connect(&engine, &SyncEngine::records_replaced, this, &PreSyncUndoNotice::on_records_replaced);
}

void PreSyncUndoNotice::on_records_replaced(const QString& copy) {
    _copy = copy;
    emit offer_changed();
    pre_sync_undo_notice_log.warning("This device's records were replaced by the cloud copy; earlier copy: %s",
                                     copy.isEmpty() ? QStringLiteral("none") : copy);
    if (copy.isEmpty()) {
        ToastManager::instance().show_toast(
            QStringLiteral("Sync: this device's records were replaced by the cloud copy another device forced."),
            QStringLiteral("warning"), TOAST_MS);
        return;
    }
    const QPointer<PreSyncUndoNotice> self(this);
    ToastManager::instance().show_toast(
        QStringLiteral("Sync: this device's records were replaced by the cloud copy another device forced. "
                       "Click here to bring back what was here before."),
        QStringLiteral("warning"), TOAST_MS, [self] {
            if (self) self->offer_undo();
        });
}

void PreSyncUndoNotice::offer_undo() {
    offer_undo(_dialog_parent.data());
}

void PreSyncUndoNotice::offer_undo(QWidget* dialog_parent) {
    if (_copy.isEmpty() || !_confirm(dialog_parent ? dialog_parent : _dialog_parent.data())) return;
    start_task(bring_back(_copy));
}

QCoro::Task<> PreSyncUndoNotice::bring_back(QString copy) {
    const QPointer<PreSyncUndoNotice> self(this);
    SyncEngine& engine = _engine;
    QString failure;
    bool restored = false;
    try {
        restored = co_await engine.restore_pre_sync_copy(copy);
        if (!restored) failure = QStringLiteral("a sync is in progress; try again when it has ended");
    } catch (const std::exception& error) {
        pre_sync_undo_notice_log.exception(error, "Bringing back the earlier records failed");
        failure = error_text(error);
    }
    if (!self) co_return;
    if (!restored) {
        ToastManager::instance().show_toast(QStringLiteral("Could not bring back the earlier records: ") + failure,
                                            QStringLiteral("error"), 6000);
        co_return;
    }
    _copy.clear();
    emit offer_changed();
    if (_refresh_records) _refresh_records();
    ToastManager::instance().show_toast(
        QStringLiteral("Earlier records brought back; the next sync merges them with the cloud's."),
        QStringLiteral("success"));
}

}  // namespace marivelt
