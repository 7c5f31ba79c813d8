/*
 * Looks up the bytes for a key in two constant tables, or builds them for an arrow with a
 * modifier. Each lookup answers nullopt when it has no entry, which lets a caller try one after
 * the other and fall through to its next rule. The tables are built on first use and then shared
 * by all calls.
 */
#include "ui/connections/terminal/terminal_key_map.h"

#include <QHash>

namespace marivelt {

namespace {

const QHash<int, QByteArray>& key_map() {
    static const QHash<int, QByteArray> map = {
        {Qt::Key_Up, "\x1b[A"},        {Qt::Key_Down, "\x1b[B"},    {Qt::Key_Right, "\x1b[C"},
        {Qt::Key_Left, "\x1b[D"},      {Qt::Key_Home, "\x1b[H"},    {Qt::Key_End, "\x1b[F"},
        {Qt::Key_Insert, "\x1b[2~"},   {Qt::Key_Delete, "\x1b[3~"}, {Qt::Key_PageUp, "\x1b[5~"},
        {Qt::Key_PageDown, "\x1b[6~"}, {Qt::Key_F1, "\x1bOP"},      {Qt::Key_F2, "\x1bOQ"},
        {Qt::Key_F3, "\x1bOR"},        {Qt::Key_F4, "\x1bOS"},      {Qt::Key_F5, "\x1b[15~"},
        {Qt::Key_F6, "\x1b[17~"},      {Qt::Key_F7, "\x1b[18~"},    {Qt::Key_F8, "\x1b[19~"},
        {Qt::Key_F9, "\x1b[20~"},      {Qt::Key_F10, "\x1b[21~"},   {Qt::Key_F11, "\x1b[23~"},
        {Qt::Key_F12, "\x1b[24~"},     {Qt::Key_Backspace, "\x7f"}, {Qt::Key_Tab, "\t"},
        {Qt::Key_Backtab, "\x1b[Z"},   {Qt::Key_Return, "\r"},      {Qt::Key_Enter, "\r"},
        {Qt::Key_Escape, "\x1b"},
    };
    return map;
}

const QHash<int, QByteArray>& app_cursor_map() {
    static const QHash<int, QByteArray> map = {
        {Qt::Key_Up, "\x1bOA"},   {Qt::Key_Down, "\x1bOB"}, {Qt::Key_Right, "\x1bOC"},
        {Qt::Key_Left, "\x1bOD"}, {Qt::Key_Home, "\x1bOH"}, {Qt::Key_End, "\x1bOF"},
    };
    return map;
}

char arrow_letter(int key) {
    switch (key) {
        case Qt::Key_Up:
            return 'A';
        case Qt::Key_Down:
            return 'B';
        case Qt::Key_Right:
            return 'C';
        case Qt::Key_Left:
            return 'D';
        default:
            return 0;
    }
}

// An absent key gives nullopt rather than an empty array, so callers can test for a match without
// looking at the bytes.
std::optional<QByteArray> lookup(const QHash<int, QByteArray>& map, int key) {
    const auto it = map.constFind(key);
    if (it == map.constEnd()) return std::nullopt;
    return *it;
}

}  // namespace

std::optional<QByteArray> TerminalKeyMap::key_bytes(int key) {
    return lookup(key_map(), key);
}

std::optional<QByteArray> TerminalKeyMap::app_cursor_bytes(int key) {
    return lookup(app_cursor_map(), key);
}

std::optional<QByteArray> TerminalKeyMap::modifier_bytes(int key, Qt::KeyboardModifiers modifiers) {
    const char letter = arrow_letter(key);
    // Zero from arrow_letter marks a key that is not an arrow, so Home or F1 never gets a modifier
    // form here.
    if (!letter) return std::nullopt;
    char code = 0;
    // The whole modifier set is compared, not single bits: Ctrl+Shift+Up yields nullopt, and
    // translate then goes on to the cursor-key or plain bytes.
    if (modifiers == Qt::ControlModifier) {
        code = '5';
    } else if (modifiers == Qt::ShiftModifier) {
        code = '2';
    } else if (modifiers == Qt::AltModifier) {
        code = '3';
    } else {
        return std::nullopt;
    }
    // Ctrl+Left, for example, has code 5 and letter D and becomes ESC [1;5D.
    return QByteArray("\x1b[1;") + code + letter;
}

}  // namespace marivelt
