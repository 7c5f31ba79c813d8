#pragma once

#include <QByteArray>
#include <Qt>

#include <optional>

namespace marivelt {

// The byte strings keys send to a remote shell: the plain map, the map used
// while application cursor keys (DECCKM) are on, and arrow keys with exactly
// one of Ctrl, Shift or Alt.
class TerminalKeyMap {
public:
    static std::optional<QByteArray> key_bytes(int key);
    static std::optional<QByteArray> app_cursor_bytes(int key);
    // `modifiers` must be exactly one of Ctrl, Shift, Alt (no keypad flag).
    static std::optional<QByteArray> modifier_bytes(int key, Qt::KeyboardModifiers modifiers);
};

}  // namespace marivelt
