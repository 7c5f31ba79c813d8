/*
 * Tells the user that a sync replaced this device's records and carries out the way back. The
 * engine's records_replaced signal stores where the earlier copy is kept, announces the offer and
 * shows a toast; a click on it, or a direct call, runs offer_undo, which asks for confirmation
 * and, where needed, a password. bring_back then awaits the engine's restore and, on success,
 * withdraws the offer, refreshes the records and reports which secrets were left out. A failed
 * restore leaves the offer standing for another try.
 */
#include "ui/sync/pre_sync_undo_notice.h"

#include "core/sync/engine/sync_engine.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/crypto.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace marivelt {

namespace {

const Logger pre_sync_undo_notice_log("marivelt.ui.sync.pre_sync_undo_notice");

bool ask_to_bring_back(QWidget* parent) {
    // No is the default button, so pressing Enter does not bring anything back.
    return QMessageBox::question(parent, QStringLiteral("Bring Back Earlier Records?"),
                                 QStringLiteral("Bring back the records this device held before the cloud copy "
                                                "replaced them? They are merged with the cloud's records at the "
                                                "next sync, so the newer of each record is kept on every device."),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> ask_for_copy_password(QWidget* parent) {
    bool given = false;
    QString password = QInputDialog::getText(
        parent, QStringLiteral("Password of the Earlier Records"),
        QStringLiteral("The passwords and keys of the earlier records are saved under an earlier master password. "
                       "Enter it to bring them back too, or cancel to bring back the records without them:"),
        QLineEdit::Password, QString(), &given);
    // Cancelling and an empty entry mean the same: no password. The restore still goes ahead, only
    // without those secrets.
    if (!given || password.isEmpty()) {
        secure_wipe(password);
        return std::nullopt;
    }
    return password;
}

QString replaced_text(const SyncEngine::ReplacedRecords& replaced, const QString& copy) {
    QString text = QStringLiteral("Sync: this device's records were replaced by the cloud copy another device forced");
    if (replaced.dropped > 0)
        text += QStringLiteral("; %1 of this device's records were dropped").arg(replaced.dropped);
    // With no copy there is nothing to click on, so the text ends here and the secrets go
    // unmentioned.
    if (copy.isEmpty()) return text + QStringLiteral("; no earlier copy was kept to bring them back.");
    text += QStringLiteral(". The earlier copy is kept at %1: click here to bring back what was here before").arg(copy);
    if (replaced.secrets_left_out) {
        text += QStringLiteral(
            ". Its passwords and keys are saved under an earlier master password, which the current one cannot "
            "open: you are asked for it, and without it they are left out");
    }
    return text + QLatin1Char('.');
}

}  // namespace

// Starts with the two dialog functions above; the setters put others in their place.
// refresh_records may be empty, and the dialog parent is held weakly, so a window destroyed later
// reads as null. The engine is held by reference and has to outlive this object's use of it.
PreSyncUndoNotice::PreSyncUndoNotice(SyncEngine& engine, std::function<void()> refresh_records, QWidget* dialog_parent,
                                     QObject* parent)
    : QObject(parent),
      _engine(engine),
      _refresh_records(std::move(refresh_records)),
      _dialog_parent(dialog_parent),
      _confirm(ask_to_bring_back),
      _ask_copy_password(ask_for_copy_password) {
    connect(&engine, &SyncEngine::records_replaced, this, &PreSyncUndoNotice::on_records_replaced);
}

void PreSyncUndoNotice::on_records_replaced(const QString& copy) {
    // A newer copy takes the place of the one offered before, and an empty one withdraws the
    // offer.
    _copy = copy;
    const SyncEngine::ReplacedRecords& replaced = _engine.replaced_records();
    _copy_secrets_need_password = !copy.isEmpty() && replaced.secrets_left_out;
    // Emitted once both fields are set, so a listener that calls offered_copy() reads the new
    // state.
    emit offer_changed();
    pre_sync_undo_notice_log.warning(
        "This device's records were replaced by the cloud copy; %d of them were dropped; earlier copy: %s%s",
        replaced.dropped, copy.isEmpty() ? QStringLiteral("none") : copy,
        replaced.secrets_left_out ? QStringLiteral(" (its secrets under the earlier master password do not open)")
                                  : QString());
    if (copy.isEmpty()) {
        ToastManager::instance().show_toast(replaced_text(replaced, copy), QStringLiteral("warning"), TOAST_MS);
        return;
    }
    // The toast's click handler may outlast this object; through the weak pointer a late click
    // then does nothing.
    const QPointer<PreSyncUndoNotice> self(this);
    ToastManager::instance().show_toast(replaced_text(replaced, copy), QStringLiteral("warning"), TOAST_MS, [self] {
        if (self) self->offer_undo();
    });
}

void PreSyncUndoNotice::offer_undo() {
    offer_undo(_dialog_parent.data());
}

void PreSyncUndoNotice::offer_undo(QWidget* dialog_parent) {
    QWidget* parent = dialog_parent ? dialog_parent : _dialog_parent.data();
    // The offer may have been taken from another place before this click, so an empty copy ends
    // here without a question.
    if (_copy.isEmpty() || !_confirm(parent)) return;
    std::optional<QString> copy_password;
    if (_copy_secrets_need_password) copy_password = _ask_copy_password(parent);
    start_task(bring_back(_copy, std::move(copy_password)));
}

// Takes its arguments by value because the coroutine's frame must own them across the wait;
// references to the caller's variables could dangle.
QCoro::Task<> PreSyncUndoNotice::bring_back(QString copy, std::optional<QString> copy_password) {
    const QPointer<PreSyncUndoNotice> self(this);
    SyncEngine& engine = _engine;
    // Noted before copy_password is moved from, as it decides the wording of the final toast.
    const bool password_given = copy_password.has_value();
    QString failure;
    bool restored = false;
    try {
        // A false result and an exception both lead to the same error toast, with failure holding
        // the reason.
        restored = co_await engine.restore_pre_sync_copy(copy, std::move(copy_password));
        if (!restored) failure = QStringLiteral("a sync is in progress; try again when it has ended");
    } catch (const std::exception& error) {
        pre_sync_undo_notice_log.exception(error, "Bringing back the earlier records failed");
        failure = error_text(error);
    }
    // This object may have been deleted while the restore ran, so no member is touched before this
    // check.
    if (!self) co_return;
    if (!restored) {
        ToastManager::instance().show_toast(QStringLiteral("Could not bring back the earlier records: ") + failure,
                                            QStringLiteral("error"), 6000);
        co_return;
    }
    _copy.clear();
    _copy_secrets_need_password = false;
    emit offer_changed();
    if (_refresh_records) _refresh_records();
    const int left_out = engine.secrets_left_out();
    QString text = QStringLiteral("Earlier records brought back; the next sync merges them with the cloud's.");
    // A password that did not open the secrets adds one of two endings: with 2 left out, "2 of
    // them were left out", with 0, that the cloud's copies stand in. In the other cases a count is
    // added only when it is above zero.
    if (password_given && !engine.secrets_carried()) {
        text += QStringLiteral(
            " The password you gave does not open the passwords and keys saved under the earlier "
            "master password");
        text += left_out > 0 ? QStringLiteral(": %1 of them were left out.").arg(left_out)
                             : QStringLiteral(": the cloud's copies stand in for them.");
    } else if (left_out > 0) {
        text += QStringLiteral(
                    " %1 passwords or keys under the earlier master password could not be opened and were "
                    "left out.")
                    .arg(left_out);
    }
    ToastManager::instance().show_toast(text, QStringLiteral("success"));
}

}  // namespace marivelt
