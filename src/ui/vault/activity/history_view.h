#pragma once

#include "ui/vault/vault_lock_state.h"

#include <QWidget>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace marivelt {

class HistoryManager;

// The vault's "Activity" section: the latest connections with a filter and, while the
// vault is unlocked, a way to clear the whole history. The lock state is read at every
// reload and when clearing starts.
class HistoryView : public QWidget {
    Q_OBJECT

public:
    static constexpr int ROW_LIMIT = 100;

    explicit HistoryView(HistoryManager& history_manager, VaultLockState lock = false, QWidget* parent = nullptr);

    // Reloads the table, and the toolbar from the lock state; a failed read leaves the table as it was.
    void refresh();

    QLineEdit* filter_field() const { return _filter; }
    // Null until the vault was first seen unlocked; hidden while it is locked.
    QPushButton* clear_button() const { return _clear_button; }
    QTableWidget* table() const { return _table; }

private:
    void show_lock_state();
    // Shows the lock warning while the vault is locked.
    bool refuse_when_locked();
    void clear_history();

    HistoryManager& _history_manager;
    const VaultLockState _lock;
    QHBoxLayout* _toolbar_row = nullptr;
    QLineEdit* _filter = nullptr;
    QPushButton* _clear_button = nullptr;
    QTableWidget* _table = nullptr;
};

}  // namespace marivelt
