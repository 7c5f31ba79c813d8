#pragma once

#include "ui/vault/hosts/host_drop.h"
#include "ui/vault/vault_lock_state.h"

#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace marivelt {

class ConnectionPool;
class EmptyState;
class FilterBar;
class HostListModel;
class HostListView;
class HostManager;
class PortForwardManager;
class TunnelEngine;
struct Tag;

// The "Servers" section of the vault page: toolbar, filter bar, active-filters strip, the
// two empty states and the host rows, with their menus and drops. Every change is written
// at once through the host manager and followed by a rebuild; rebuilds are requested and
// run once per event-loop turn, never while a drag runs. The lock state is read at every
// rebuild and when an action starts; a locked vault leaves only connecting.
class HostListWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int SEARCH_DELAY_MS = 300;

    HostListWidget(HostManager& host_manager, ConnectionPool* connection_pool = nullptr, VaultLockState lock = false,
                   QWidget* parent = nullptr);
    ~HostListWidget() override;

    // Asks for a full rebuild on the next event-loop turn.
    void refresh();
    // Creates an empty host and selects it; nothing while the vault is locked.
    void new_host();

    // When given, deleting a host stops the running tunnels of its rules first.
    void set_tunnels(TunnelEngine* engine, PortForwardManager* rules) {
        _tunnel_engine = engine;
        _rules = rules;
    }

    // The host menu as it would open for this host; the caller owns it.
    std::unique_ptr<QMenu> build_host_menu(std::int64_t host_id);

    bool vault_locked() const { return _lock.locked(); }
    int rebuild_count() const { return _rebuild_count; }
    bool rebuild_pending() const;

    QLineEdit* search_field() const { return _search; }
    QPushButton* filter_toggle() const { return _filter_toggle; }
    QPushButton* new_button() const { return _new_button; }
    FilterBar* filter_bar() const { return _filter_bar; }
    QWidget* filter_strip() const { return _strip; }
    QLabel* filter_strip_label() const { return _strip_label; }
    QPushButton* clear_button() const { return _clear_button; }
    EmptyState* no_hosts_state() const { return _no_hosts; }
    EmptyState* no_matches_state() const { return _no_matches; }
    HostListView* view() const { return _view; }
    HostListModel* model() const { return _model; }

Q_SIGNALS:
    void host_selected(int host_id);
    void host_connect_requested(int host_id);
    void sftp_requested(int host_id);
    // A host was moved to another group or the order changed, outside any editor.
    void hosts_rearranged();
    // A host was deleted from its menu.
    void host_deleted(int host_id);
    // new_host made this host (after host_selected for it).
    void host_created(int host_id);
    // Group editing asks: emitted only while the vault is unlocked.
    void new_group_requested();
    void group_edit_requested(int group_id);
    void group_delete_requested(int group_id);
    // refresh() was asked for: the hosts are read again, as they may have changed.
    void reloading();

protected:
    // Down in the search field takes the keyboard into the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* build_toolbar();
    QWidget* build_strip();
    // Toolbar, empty state and drops as the lock state is now; gives whether the vault is locked.
    bool show_lock_state();
    void rebuild();
    void update_strip(const std::vector<Tag>& tags);
    void on_filter_toggled(bool checked);
    void show_new_menu();
    // Runs a search still waiting for its delay.
    void flush_search();
    // Return in the search field.
    void connect_from_search();
    void show_host_menu(int host_id, const QPoint& global_pos);
    void show_group_menu(std::int64_t group_id, const QPoint& global_pos);
    void move_host(std::int64_t host_id, std::optional<std::int64_t> group_id);
    void duplicate_host(std::int64_t host_id);
    // The Delete key and the menu's Delete: ask first.
    void ask_and_delete_host(int host_id);
    void delete_host(std::int64_t host_id);
    void on_host_dropped(std::int64_t host_id, const HostDropTarget& target);
    void on_drag_running_changed(bool running);

    HostManager& _host_manager;
    ConnectionPool* _connection_pool;
    const VaultLockState _lock;
    TunnelEngine* _tunnel_engine = nullptr;
    PortForwardManager* _rules = nullptr;

    QLineEdit* _search = nullptr;
    QPushButton* _filter_toggle = nullptr;
    QPushButton* _new_button = nullptr;
    FilterBar* _filter_bar = nullptr;
    QWidget* _strip = nullptr;
    QLabel* _strip_label = nullptr;
    QPushButton* _clear_button = nullptr;
    EmptyState* _no_hosts = nullptr;
    EmptyState* _no_matches = nullptr;
    HostListModel* _model = nullptr;
    HostListView* _view = nullptr;
    QTimer* _search_timer = nullptr;
    QTimer* _rebuild_timer = nullptr;
    bool _rebuild_held = false;  // a drag runs; the rebuild waits for its end
    int _rebuild_count = 0;
};

}  // namespace marivelt
