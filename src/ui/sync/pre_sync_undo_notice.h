#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace marivelt {

class SyncEngine;

// After a full pull that replaced this device's records by the cloud's copy, says so and
// offers to bring back what was here before, from the copy the run took first. The offer
// outlives its toast: it stands (for the Sync page) until it is taken or the next run
// that replaces the records offers its own copy. A copy whose secrets the current master
// password cannot open asks for the password they were under; without it, or when it does
// not open them, the records come back without those secrets and the toast says so.
class PreSyncUndoNotice : public QObject {
    Q_OBJECT

public:
    // Asks whether to bring the copy back; true for yes. The default asks in a message box.
    using Confirm = std::function<bool(QWidget* parent)>;
    // Asks for the master password the copy's secrets were under; none when declined. The
    // default asks in a password field.
    using AskCopyPassword = std::function<std::optional<QString>(QWidget* parent)>;
    static constexpr int TOAST_MS = 20000;

    PreSyncUndoNotice(SyncEngine& engine, std::function<void()> refresh_records, QWidget* dialog_parent,
                      QObject* parent = nullptr);

    void set_confirm(Confirm confirm) { _confirm = std::move(confirm); }
    void set_ask_copy_password(AskCopyPassword ask) { _ask_copy_password = std::move(ask); }
    // The copy the last replacing pull offers, empty when none.
    const QString& offered_copy() const { return _copy; }
    // Asks, then brings the offered copy back (what a click on the toast does).
    void offer_undo();
    // The dialog the question opens over; the window given at construction when none.
    void offer_undo(QWidget* dialog_parent);

signals:
    // The offered copy came or went.
    void offer_changed();

private:
    void on_records_replaced(const QString& copy);
    QCoro::Task<> bring_back(QString copy, std::optional<QString> copy_password);

    SyncEngine& _engine;
    std::function<void()> _refresh_records;
    QPointer<QWidget> _dialog_parent;
    Confirm _confirm;
    AskCopyPassword _ask_copy_password;
    QString _copy;
    bool _copy_secrets_need_password = false;
};

}  // namespace marivelt
