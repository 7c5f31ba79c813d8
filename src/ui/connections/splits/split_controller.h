#pragma once

#include "core/models/host.h"
#include "ui/connections/tabs/tab_events.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>

class QStackedWidget;

namespace marivelt {

class AbstractConnection;
class ConnectionPool;
class ConnectionTabBar;
class DropZoneOverlay;
class HostManager;
class SSHConnection;
class SessionFactory;
class SplitContainer;
class SplitPanel;
class SplitPickerDialog;
class TabConnector;
class TerminalUserPasswords;
class TerminalWidget;
struct TabRegistry;

// The splits of the page's SSH tabs: the split commands and their host picker, the drop zones of a
// dragged tab, the panels' own connections, broadcast input, and the survivor that takes over a tab
// when the panel holding the tab's connection closes or a single panel is left.
class SplitController : public QObject {
    Q_OBJECT
public:
    // What the page does for its splits.
    struct Page {
        std::function<void(const QString& tab_id)> update_status_bar;
        std::function<void(const QString& tab_id)> close_tab;
    };

    SplitController(TabRegistry& tabs, ConnectionTabBar& tab_bar, QStackedWidget& stack, HostManager& host_manager,
                    ConnectionPool& pool, SessionFactory& factory, TabConnector& connector,
                    TerminalUserPasswords& user_passwords, TabEvents events, Page page, QObject* parent = nullptr);
    ~SplitController() override;

    // Opens the host picker for the active SSH tab; "vertical" puts panels side by side.
    void show_picker(const QString& orientation);
    void toggle_broadcast();
    // The tab bar's broadcast button.
    void on_broadcast_button_toggled(bool checked);

    SplitContainer* current_container() const;
    SplitPickerDialog* picker() const { return _picker.data(); }
    DropZoneOverlay* drop_overlay() const { return _drop_overlay; }
    QStringList registry_ids(const QString& tab_id) const;
    bool has_pending_position() const { return _pending_insert_before || !_pending_target_panel_id.isEmpty(); }
    // Ends the connections of the panels a tab gained by splitting.
    void close_sub_connections(const QString& tab_id);
    void close_all();

    // Drag-to-split on the page's session stack.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SubConnection {
        QString registry_id;
        QPointer<AbstractConnection> connection;
    };

    void clear_pending_position();
    void open_picker(const QString& orientation);
    // True, with a toast saying so, when the tab already holds as many panels as a tab can.
    bool at_panel_limit(const QString& tab_id) const;
    bool on_host_picked(std::int64_t host_id, const QString& orientation);
    // The handlers of a panel's connection; `wire_terminal` also wires the terminal itself, once.
    void wire_panel(const QString& tab_id, SSHConnection* connection, TerminalWidget* terminal, const Host& host,
                    bool wire_terminal = true);
    // Reconnect on a panel whose connection is not the tab's own: a new connection in that panel.
    void reconnect_panel(const QString& tab_id, SplitPanel* panel);
    SplitContainer* wrap(const QString& tab_id, TerminalWidget* terminal, const QString& label);
    // `added` is the panel the split made: its new shell draws itself and is never asked to.
    void refresh_layout(SplitContainer* container, const SplitPanel* added);
    void on_panel_removed(const QString& tab_id, const QString& panel_id);
    void promote_panel(const QString& tab_id, SplitContainer* container);
    void unwrap(const QString& tab_id, SplitPanel* panel);
    void refresh_unwrapped(TerminalWidget* terminal, AbstractConnection* connection);
    QCoro::Task<> connect_panel_async(QPointer<AbstractConnection> connection, QString registry_id, Host host);
    void on_broadcast_state_changed(SplitContainer* container, bool enabled);
    void on_drop(const QString& zone, const QString& dropped_tab_id, const QString& panel_id);
    bool drop_can_split(const QString& dropped_tab_id) const;

    TabRegistry& _tabs;
    ConnectionTabBar* _tab_bar;
    QStackedWidget* _terminal_stack;
    HostManager& _host_manager;
    ConnectionPool& _pool;
    SessionFactory* _factory;
    TabConnector& _connector;
    TerminalUserPasswords& _user_passwords;
    TabEvents _events;
    Page _page;

    QHash<QString, QList<SubConnection>> _sub_connections;
    QPointer<SplitPickerDialog> _picker;
    bool _pending_insert_before = false;
    QString _pending_target_panel_id;
    DropZoneOverlay* _drop_overlay = nullptr;
};

}  // namespace marivelt
