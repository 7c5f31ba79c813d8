#pragma once

#include <QByteArray>
#include <QString>
#include <Qt>

namespace marivelt {

// What a key press asks of a terminal: bytes for the shell or one of the terminal's own actions.
struct TerminalKeyAction {
    enum class Kind {
        None,             // nothing to do
        Pass,             // a shortcut of the window around the terminal: the event is left unhandled
        Send,             // `bytes` to the shell; a keyboard selection ends
        SendKeep,         // `bytes` to the shell; a keyboard selection stays
        ExtendSelection,  // the keyboard selection's end moves by `columns`, `rows`
        PageUp,
        PageDown,
        ZoomIn,
        ZoomOut,
        ScrollTop,
        ScrollBottom,
        Copy,
        Cut,
        Paste,
        SelectAll,
    };
    Kind kind = Kind::None;
    QByteArray bytes;
    int columns = 0;
    int rows = 0;
};

// Turns a key press into what it asks of the terminal; `app_cursor` is whether application cursor
// keys (DECCKM) are on.
class TerminalKeyInput {
public:
    static TerminalKeyAction translate(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool app_cursor);
};

}  // namespace marivelt
