#pragma once

class QWidget;

namespace marivelt {

class AbstractConnection;
class TerminalWidget;

// Helpers for a session view that moves between the page, a split and a window of its own.

// Holds (or lets go) the grid size of every terminal in `widget` while its layout changes.
void freeze_terminals(QWidget* widget, bool freeze);
// True only for a terminal whose view holds nothing but blanks.
bool terminal_view_is_blank(QWidget* widget);
// After a move: grid to the new size, the connection told, a blank view redrawn.
void refresh_terminal_after_move(TerminalWidget* terminal, AbstractConnection* connection);

}  // namespace marivelt
