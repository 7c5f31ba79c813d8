/*
 * Keeps terminals in step with a view that moves: their grid is held or released, then recomputed
 * and passed to the connection, and a blank screen is asked to redraw.
 */
#include "ui/connections/sessions/session_view_refresh.h"

#include "protocols/base.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "utils/errors.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger session_view_refresh_log("marivelt.ui.connections.connections_page");

}  // namespace

void freeze_terminals(QWidget* widget, bool freeze) {
    if (!widget) return;
    // findChildren does not return the widget itself, so a lone terminal is handled here.
    if (auto* terminal = qobject_cast<TerminalWidget*>(widget)) {
        terminal->freeze_resize(freeze);
        return;
    }
    // Any container of terminals (the panels of a split tab); a remote desktop holds none.
    for (TerminalWidget* terminal : widget->findChildren<TerminalWidget*>()) terminal->freeze_resize(freeze);
}

bool terminal_view_is_blank(QWidget* widget) {
    auto* terminal = qobject_cast<TerminalWidget*>(widget);
    if (!terminal) return false;
    try {
        const int columns = terminal->columns();
        for (const terminal::Line& line : terminal->visible_lines()) {
            if (!line.text(columns).trimmed().isEmpty()) return false;
        }
        // A view without lines also ends up here as blank.
        return true;
    } catch (const std::exception& failure) {
        // An unreadable view counts as not blank, so it leads to no form feed.
        session_view_refresh_log.debug("Cannot read the terminal's view: %s", error_text(failure));
        return false;
    }
}

void refresh_terminal_after_move(TerminalWidget* terminal, AbstractConnection* connection) {
    if (!terminal) return;
    terminal->recompute_size();
    terminal->update();
    if (!connection) return;
    // Needs the grid recomputed above, and goes out before the form feed so that the redraw meets
    // the new size.
    connection->resize(terminal->columns(), terminal->rows());
    // Bytes the page writes itself: to this connection only, never broadcast.
    if (terminal_view_is_blank(terminal)) connection->send(QByteArray(1, '\x0c'));
}

}  // namespace marivelt
