#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace marivelt {

class CredentialStore;
class MasterPasswordDialog;
class WorkerPool;

// The way back into a vault left locked at run time (skipped at start-up, or a re-unlock after a synced key
// change dismissed): asks for the master password over the window, and tells whatever follows the lock state
// each time the store's state differs from the one last told.
class VaultUnlock : public QObject {
    Q_OBJECT

public:
    VaultUnlock(CredentialStore& store, WorkerPool& workers, QWidget* dialog_parent, QObject* parent = nullptr);

    // Opens the master-password dialog while the store is locked; true when it ended unlocked. A request while
    // the dialog is open only raises it.
    bool request();
    // Tells the followers the store's state now, when it differs from the one last told (a lock or an unlock
    // made elsewhere).
    void announce();

    // The dialog a request opened; null when none is open.
    MasterPasswordDialog* dialog() const { return _dialog.data(); }

Q_SIGNALS:
    void lock_state_changed(bool locked);

private:
    CredentialStore& _store;
    WorkerPool& _workers;
    QPointer<QWidget> _dialog_parent;
    QPointer<MasterPasswordDialog> _dialog;
    bool _told_locked;
};

}  // namespace marivelt
