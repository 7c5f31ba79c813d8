#pragma once

#include <QList>

class QMenu;

namespace marivelt {

class TerminalWidget;
struct TerminalUserPassword;

// The context menu of a terminal: clipboard, selection, scrollback, debug log, font size and the host's
// user passwords, each wired to the terminal's own operation.
class TerminalContextMenu {
public:
    // The menu as it would open now, a child of `terminal` (the caller owns it).
    static QMenu* build(TerminalWidget& terminal, const QList<TerminalUserPassword>& user_passwords,
                        bool vault_unlocked);
};

}  // namespace marivelt
