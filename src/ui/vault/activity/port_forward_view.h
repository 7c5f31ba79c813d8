#pragma once

#include "ui/vault/vault_lock_state.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QPushButton;
class QTableWidget;

namespace marivelt {

class HostManager;
class PortForwardManager;
class TunnelEngine;

// The vault's tunnels section: every stored port-forwarding rule, created, edited and
// deleted through the rule editor. It shows no tunnel states; given the tunnel engine,
// it stops a rule's running tunnel before editing or deleting the rule, so no tunnel
// keeps listening for a rule that changed or went. The lock state is read at every reload
// and when an action starts.
class PortForwardView : public QWidget {
    Q_OBJECT

public:
    enum Column { LABEL, HOST, DIRECTION, LOCAL_PORT, REMOTE, AUTO, COLUMN_COUNT };
    static constexpr int RULE_ID_ROLE = Qt::UserRole + 1;

    PortForwardView(PortForwardManager& pf_manager, HostManager& host_manager, VaultLockState lock = false,
                    TunnelEngine* tunnel_engine = nullptr, QWidget* parent = nullptr);

    // Reloads the table, and the toolbar from the lock state; a failed read leaves the table as it was.
    void refresh();

    // The rule editor for a new rule, or for a stored one; reloads when it saved.
    void new_rule();
    void edit_rule(std::int64_t rule_id);
    void delete_rule(std::int64_t rule_id);

    QPushButton* new_rule_button() const { return _new_rule_button; }
    QTableWidget* table() const { return _table; }

private:
    void show_lock_state();
    // Shows the lock warning while the vault is locked.
    bool refuse_when_locked();
    void show_menu(const QPoint& pos);
    // Gives false when a running tunnel of the rule could not be stopped.
    bool stop_tunnel_of(std::int64_t rule_id);
    bool run_editor(std::optional<std::int64_t> rule_id);

    PortForwardManager& _pf_manager;
    HostManager& _host_manager;
    TunnelEngine* _tunnel_engine;
    const VaultLockState _lock;
    QPushButton* _new_rule_button = nullptr;
    QTableWidget* _table = nullptr;
};

}  // namespace marivelt
