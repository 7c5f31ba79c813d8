#include "ui/connections/sessions/focused_session.h"

#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/remote_desktop/remote_desktop_container.h"

#include <QApplication>
#include <QWidget>

#include <optional>

namespace marivelt {

namespace {

// A terminal or a remote desktop, asked to reconnect; anything else is not a session view.
std::optional<bool> reconnect_view(QWidget* view) {
    if (auto* terminal = qobject_cast<TerminalWidget*>(view)) return terminal->reconnect_if_offered();
    if (auto* desktop = qobject_cast<RemoteDesktopContainer*>(view)) return desktop->reconnect_if_offered();
    return std::nullopt;
}

}  // namespace

bool FocusedSession::reconnect(const QWidget& page, QWidget* active_view) {
    if (!page.isVisible()) return false;
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus != &page && !page.isAncestorOf(focus)) return false;
    // The view the focus is in, a panel's Reconnect button included.
    for (QWidget* widget = focus; widget && widget != &page; widget = widget->parentWidget()) {
        if (const std::optional<bool> done = reconnect_view(widget)) return *done;
    }
    // The focus is elsewhere on the page (its tab bar, say): the active tab's session.
    if (auto* split = qobject_cast<SplitContainer*>(active_view)) {
        SplitPanel* panel = split->focused_panel();
        if (!panel && !split->panels().isEmpty()) panel = split->panels().first();
        return panel && panel->terminal() && panel->terminal()->reconnect_if_offered();
    }
    return reconnect_view(active_view).value_or(false);
}

}  // namespace marivelt
