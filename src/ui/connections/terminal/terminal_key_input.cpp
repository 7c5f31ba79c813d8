/*
 * Turns one key press into a TerminalKeyAction by trying rules in a fixed order, where the first
 * match returns. Keys left to the window and rules tied to one exact modifier come first, then the
 * shortcut tables, the byte maps of TerminalKeyMap, the control bytes of Ctrl with a letter, and
 * last the typed text. The order carries meaning, because a key can fit several rules. No state is
 * kept between calls.
 */
#include "ui/connections/terminal/terminal_key_input.h"

#include "ui/connections/terminal/terminal_key_map.h"

#include <cstddef>
#include <optional>

namespace marivelt {

namespace {

using Kind = TerminalKeyAction::Kind;

TerminalKeyAction act(Kind kind) {
    return {kind, {}, 0, 0};
}

TerminalKeyAction send(const QByteArray& bytes) {
    return {Kind::Send, bytes, 0, 0};
}

struct Shortcut {
    int key;
    Kind kind;
};

// With Ctrl and Shift held (other modifiers allowed).
constexpr Shortcut kViewShortcuts[] = {
    {Qt::Key_Plus, Kind::ZoomIn},        {Qt::Key_Equal, Kind::ZoomIn},   {Qt::Key_Minus, Kind::ZoomOut},
    {Qt::Key_Underscore, Kind::ZoomOut}, {Qt::Key_Home, Kind::ScrollTop}, {Qt::Key_End, Kind::ScrollBottom},
};
// With exactly Ctrl and Shift.
constexpr Shortcut kClipboardShortcuts[] = {
    {Qt::Key_C, Kind::Copy},
    {Qt::Key_X, Kind::Cut},
    {Qt::Key_V, Kind::Paste},
    {Qt::Key_A, Kind::SelectAll},
};

template <std::size_t N>
std::optional<Kind> find(const Shortcut (&shortcuts)[N], int key) {
    for (const Shortcut& shortcut : shortcuts) {
        if (shortcut.key == key) return shortcut.kind;
    }
    return std::nullopt;
}

}  // namespace

TerminalKeyAction TerminalKeyInput::translate(int key, Qt::KeyboardModifiers m, const QString& text, bool app_cursor) {
    const bool ctrl = m & Qt::ControlModifier;
    const bool shift = m & Qt::ShiftModifier;

    // Must come before the Ctrl+letter rule further down, which would send 0x0B for K and 0x17 for
    // W to the shell.
    if (ctrl && shift && (key == Qt::Key_K || key == Qt::Key_W)) return act(Kind::Pass);
    if (m == Qt::AltModifier) {
        if (const auto bytes = TerminalKeyMap::modifier_bytes(key, m)) return send(*bytes);
        // Function keys go out with their plain bytes; other keys that have text get an ESC prefix
        // below, so Alt+B with text "b" sends ESC b.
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
                // The result can be dereferenced unchecked: an arrow with exactly Shift always has
                // bytes, for example ESC [1;2A for Up.
                if (app_cursor) return {Kind::SendKeep, *TerminalKeyMap::modifier_bytes(key, m), 0, 0};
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
    // The count constructor keeps the NUL as one byte; a "\0" literal would give an empty array.
    if (key == Qt::Key_Space && ctrl) return send(QByteArray(1, '\0'));
    if (ctrl && shift) {
        if (const auto kind = find(kViewShortcuts, key)) return act(*kind);
    }
    // With Alt held as well, Ctrl+Shift+C misses this table and ends as the control byte 0x03.
    if (m == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (const auto kind = find(kClipboardShortcuts, key)) return act(*kind);
    }
    if (const auto bytes = TerminalKeyMap::modifier_bytes(key, m)) return send(*bytes);
    // Has to precede key_bytes, which also knows the arrows, Home and End and would win with their
    // normal-mode bytes.
    if (app_cursor) {
        if (const auto bytes = TerminalKeyMap::app_cursor_bytes(key)) return send(*bytes);
    }
    if (const auto bytes = TerminalKeyMap::key_bytes(key)) return send(*bytes);
    if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) return send(QByteArray(1, char(key - Qt::Key_A + 1)));
    if (!text.isEmpty()) return send(text.toUtf8());
    return act(Kind::None);
}

}  // namespace marivelt
