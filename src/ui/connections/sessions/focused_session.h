#pragma once

class QWidget;

namespace marivelt {

// The session the keyboard is in on the connections page: the terminal or remote desktop that
// holds the focus (in a split, the focused panel's terminal), else the active tab's.
class FocusedSession {
public:
    FocusedSession() = delete;

    // Reconnects that session when it has failed or ended and offers Reconnect; false when it
    // does not, or when the keyboard is not on the page (another page is shown, or a dialog has it).
    // `active_view`: the session widget of the page's active tab, or null.
    static bool reconnect(const QWidget& page, QWidget* active_view);
};

}  // namespace marivelt
