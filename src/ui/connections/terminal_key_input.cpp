/*
 * Turns one key press into what the terminal has to do: send bytes, step the selection, scroll,
 * zoom or run a clipboard command. The checks run in a fixed order and the first match returns, so
 * moving one can change what a key combination means. Byte sequences come from TerminalKeyMap, and
 * no state is kept between calls.
 */
#include "ui/connections/terminal_key_input.h"

#include "ui/connections/terminal_key_map.h"

namespace marivelt {

namespace {

using Kind = TerminalKeyAction::Kind;

TerminalKeyAction act(Kind kind) {
    return {kind, {}, 0, 0};
}

TerminalKeyAction send(const QByteArray& bytes) {
    return {Kind::Send, bytes, 0, 0};
}

}  // namespace

TerminalKeyAction TerminalKeyInput::translate(int key, Qt::KeyboardModifiers m, const QString& text, bool app_cursor) {
    const bool ctrl = m & Qt::ControlModifier;
    const bool shift = m & Qt::ShiftModifier;

    // Must come first: further down, the Ctrl letter rule could turn K into byte 11 and W into
    // byte 23.
    if (ctrl && shift && (key == Qt::Key_K || key == Qt::Key_W)) return act(Kind::Pass);
    if (m == Qt::AltModifier) {
        if (const auto bytes = TerminalKeyMap::modifier_bytes(key, m)) return send(*bytes);
        // Only F1 to F12 take their plain bytes here; other keys go on to the ESC prefix, so Alt+x
        // sends ESC followed by x.
        if (const auto bytes = TerminalKeyMap::key_bytes(key); bytes && key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return send(*bytes);
        if (!text.isEmpty()) return send("\x1b" + text.toUtf8());
    }
    if (m == Qt::ShiftModifier) {
        switch (key) {
            case Qt::Key_Right:
            case Qt::Key_Left:
            case Qt::Key_Up:
            case Qt::Key_Down:
                // The dereference relies on the map having an entry for each Shift+arrow.
                if (app_cursor) return {Kind::SendKeep, *TerminalKeyMap::modifier_bytes(key, m), 0, 0};
                // The last two values are the column and row step: Left gives -1, 0 and Down gives
                // 0, 1.
                return {Kind::ExtendSelection,
                        {},
                        key == Qt::Key_Right  ? 1
                        : key == Qt::Key_Left ? -1
                                              : 0,
                        key == Qt::Key_Down ? 1
                        : key == Qt::Key_Up ? -1
                                            : 0};
            case Qt::Key_PageUp:
                return act(Kind::PageUp);
            case Qt::Key_PageDown:
                return act(Kind::PageDown);
            default:
                break;
        }
    }
    if (key == Qt::Key_Backspace && ctrl) return send("\x1b\x7f");
    // Built by length, since a zero byte in a string literal would end it and send nothing.
    if (key == Qt::Key_Space && ctrl) return send(QByteArray(1, '\0'));
    // Further modifiers such as the keypad flag are accepted here, while the clipboard keys below
    // need exactly Ctrl+Shift.
    if (ctrl && shift) {
        switch (key) {
            case Qt::Key_Plus:
            case Qt::Key_Equal:
                return act(Kind::ZoomIn);
            case Qt::Key_Minus:
            case Qt::Key_Underscore:
                return act(Kind::ZoomOut);
            case Qt::Key_Home:
                return act(Kind::ScrollTop);
            case Qt::Key_End:
                return act(Kind::ScrollBottom);
            default:
                break;
        }
    }
    if (m == (Qt::ControlModifier | Qt::ShiftModifier)) {
        switch (key) {
            case Qt::Key_C:
                return act(Kind::Copy);
            case Qt::Key_X:
                return act(Kind::Cut);
            case Qt::Key_V:
                return act(Kind::Paste);
            case Qt::Key_A:
                return act(Kind::SelectAll);
            default:
                break;
        }
    }
    if (const auto bytes = TerminalKeyMap::modifier_bytes(key, m)) return send(*bytes);
    if (app_cursor) {
        if (const auto bytes = TerminalKeyMap::app_cursor_bytes(key)) return send(*bytes);
    }
    if (const auto bytes = TerminalKeyMap::key_bytes(key)) return send(*bytes);
    // Maps a letter to its control byte: Ctrl+C gives 67 - 65 + 1 = 3.
    if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) return send(QByteArray(1, char(key - Qt::Key_A + 1)));
    if (!text.isEmpty()) return send(text.toUtf8());
    return act(Kind::None);
}

}  // namespace marivelt
