#pragma once

#include "ui/vault/vault_lock_state.h"

#include <QWidget>

#include <cstdint>

class QPushButton;
class QTableView;

namespace marivelt {

class EmptyState;
class KnownHostsDelegate;
class KnownHostsManager;
class KnownHostsModel;

// The vault's "Trusted Hosts" section: the SSH host keys the user has accepted, each
// removable (while the vault is unlocked) so that the next connection asks again. The lock
// state is read at every reload and when a removal starts.
class KnownHostsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int ROW_HEIGHT = 56;
    static constexpr int ACTIONS_WIDTH = 90;

    // Reloads by itself whenever the manager's keys change.
    explicit KnownHostsView(KnownHostsManager& manager, VaultLockState lock = false, QWidget* parent = nullptr);
    ~KnownHostsView() override;

    // Reloads the table, and its "Delete" cells from the lock state; a failed read leaves it as it was.
    void refresh();

    QTableView* table() const { return _table; }
    KnownHostsModel* model() const { return _model; }
    EmptyState* empty_state() const { return _empty_state; }
    QPushButton* refresh_button() const { return _refresh_button; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_lock_state();
    // Shows the lock warning while the vault is locked.
    bool refuse_when_locked();
    void confirm_delete(qint64 entry_id);

    KnownHostsManager& _manager;
    const VaultLockState _lock;
    int _change_listener = 0;
    KnownHostsModel* _model = nullptr;
    KnownHostsDelegate* _delegate = nullptr;
    QTableView* _table = nullptr;
    EmptyState* _empty_state = nullptr;
    QPushButton* _refresh_button = nullptr;
};

}  // namespace marivelt
