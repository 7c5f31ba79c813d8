/*
 * Moves a session's widget between the page's stack and a window of its own, keeping the tab bar,
 * the registry and the monitors in step. _windows holds the tabs that are detached now, and dock
 * and on_window_closed act only on an entry there. Docking, a close by the user and close_window
 * all leave that state through forget, which drops the entry, the status bar and the window's
 * signals. Both moves freeze the terminals first and count on the delayed refresh to lift that
 * again.
 */
#include "ui/connections/tabs/detach_controller.h"

#include "protocols/base.h"
#include "protocols/clipboard_bridge.h"
#include "ui/connections/monitoring/session_monitors.h"
#include "ui/connections/monitoring/session_status_bar.h"
#include "ui/connections/sessions/session_view_refresh.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/tabs/detached_window.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/tabs/tab_registry.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/remote_desktop/remote_desktop_container.h"
#include "utils/logger.h"

#include <QStackedWidget>
#include <QTimer>

namespace marivelt {

namespace {

const Logger detach_controller_log("marivelt.ui.connections.connections_page");

}  // namespace

DetachController::DetachController(TabRegistry& tabs, ConnectionTabBar& tab_bar, QStackedWidget& stack,
                                   SessionMonitors& monitors, Page page, QObject* parent)
    : QObject(parent), _tabs(tabs), _tab_bar(tab_bar), _stack(stack), _monitors(monitors), _page(std::move(page)) {}

DetachController::~DetachController() {
    // Detached windows are top-level: nothing else would take them and their session widgets down.
    for (const QPointer<DetachedTabWindow>& window : std::as_const(_windows)) delete window.data();
    _windows.clear();
}

void DetachController::detach(const QString& tab_id) {
    const TabSession session = _tabs.session(tab_id);
    const std::optional<TabInfo> info = _tab_bar.tab_info(tab_id);
    // Nothing has been changed up to here, so a session without a widget, a tab missing from the
    // bar or a second detach leaves everything as it was.
    if (!session.widget || !info || _windows.contains(tab_id)) return;
    QWidget* widget = session.widget;

    freeze_terminals(widget, true);
    _stack.removeWidget(widget);
    // removeWidget leaves the stack as the widget's parent, so the widget is released by hand.
    widget->setParent(nullptr);
    // The bar's entry can go now, because info already holds the label, protocol and color for the
    // window.
    _tab_bar.remove_tab(tab_id);

    SessionStatusBar* bar = _tabs.is_ssh(tab_id) ? _monitors.add_detached_bar(tab_id) : nullptr;
    auto* window = new DetachedTabWindow(tab_id, info->label, info->protocol, info->color, widget, nullptr, bar);
    connect(window, &DetachedTabWindow::dock_requested, this, &DetachController::dock);
    connect(window, &DetachedTabWindow::closed, this, &DetachController::on_window_closed);
    // The window is held weakly, since it stores this function itself; the label is the one shown
    // at the time of detaching.
    window->set_close_guard([this, label = info->label, view = QPointer<DetachedTabWindow>(window)](const QString& id) {
        return _page.confirm_close(id, label, view);
    });
    _windows.insert(tab_id, window);
    window->show();

    if (auto* desktop = qobject_cast<RemoteDesktopContainer*>(widget)) {
        _page.route_page_fullscreen(desktop, false);
        connect(desktop, &RemoteDesktopContainer::fullscreen_requested, window, &DetachedTabWindow::toggle_fullscreen);
    }
    schedule_refresh(widget, session.connection);
    _page.tab_left_bar();
}

void DetachController::dock(const QString& tab_id) {
    if (!_windows.contains(tab_id)) return;
    // Taken out first, so a repeated request returns at the check above and the close below no
    // longer reaches on_window_closed.
    QPointer<DetachedTabWindow> window = forget(tab_id);
    if (!window) return;
    if (!_tabs.contains(tab_id)) {
        window->close_for_dock();
        return;
    }
    if (window->isFullScreen()) window->showNormal();
    QWidget* widget = window->dock_back();
    if (!widget) {
        // Nothing to bring back: a session left without a view could never be reached or
        // closed again, so it ends here.
        detach_controller_log.warning("Detached tab %s has no session widget to dock; closing it", tab_id);
        window->close_for_dock();
        _page.end_session(tab_id);
        return;
    }
    if (auto* desktop = qobject_cast<RemoteDesktopContainer*>(widget)) {
        // Undoes the routing made in detach, or the button would still toggle the window that is
        // closing.
        disconnect(desktop, &RemoteDesktopContainer::fullscreen_requested, window, nullptr);
        _page.route_page_fullscreen(desktop, true);
    }
    freeze_terminals(widget, true);
    _stack.addWidget(widget);
    TabSession& session = _tabs.sessions[tab_id];
    session.widget = widget;
    _tab_bar.add_tab(tab_id, window->label_text(), window->protocol(), window->color());
    _stack.setCurrentWidget(widget);
    widget->setFocus();
    schedule_refresh(widget, session.connection);
    window->close_for_dock();
}

void DetachController::close_window(const QString& tab_id) {
    if (QPointer<DetachedTabWindow> window = forget(tab_id)) window->close_for_dock();
}

void DetachController::on_window_closed(const QString& tab_id) {
    if (!_windows.contains(tab_id)) return;
    forget(tab_id);
    _page.end_session(tab_id);
}

QPointer<DetachedTabWindow> DetachController::forget(const QString& tab_id) {
    QPointer<DetachedTabWindow> window = _windows.take(tab_id);
    _monitors.remove_detached_bar(tab_id);
    // Cuts dock_requested and closed alike. The close guard is no connection and stays, which is
    // why dock and close_window use close_for_dock.
    if (window) window->disconnect(this);
    return window;
}

void DetachController::schedule_refresh(QWidget* widget, AbstractConnection* connection) {
    // The event loop gets 200 ms to handle the move first. Things may end meanwhile: a destroyed
    // controller cancels the call, a destroyed widget skips it, and a destroyed connection arrives
    // as null.
    QTimer::singleShot(200, this,
                       [this, view = QPointer<QWidget>(widget), link = QPointer<AbstractConnection>(connection)] {
                           if (view) refresh(view, link);
                       });
}

void DetachController::refresh(QWidget* widget, AbstractConnection* connection) {
    freeze_terminals(widget, false);
    widget->update();
    if (auto* terminal = qobject_cast<TerminalWidget*>(widget)) {
        refresh_terminal_after_move(terminal, connection);
        return;
    }
    if (auto* container = qobject_cast<SplitContainer*>(widget)) {
        // Each panel is refreshed with the connection it reports, so the one passed in is not used
        // for a split.
        for (SplitPanel* panel : container->panels())
            refresh_terminal_after_move(panel->terminal(), panel->connection());
        return;
    }
    // In other session widgets, nested terminals only have their size worked out again and are
    // repainted.
    for (TerminalWidget* inner : widget->findChildren<TerminalWidget*>()) {
        inner->recompute_size();
        inner->update();
    }
}

}  // namespace marivelt
