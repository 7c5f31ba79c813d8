/*
 * Connects a terminal to the platform's input method: events are split into committed text and
 * preedit changes, queries are answered, and cursor moves are announced.
 */
#include "ui/connections/terminal/terminal_input_method.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>

namespace marivelt {

TerminalInputMethod::Taken TerminalInputMethod::take(const QInputMethodEvent& event) {
    return {event.commitString(), _preedit.update(event)};
}

std::optional<QVariant> TerminalInputMethod::answer(Qt::InputMethodQuery query, const QRect& cursor,
                                                    const QFont& font) {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle:
        case Qt::ImAnchorRectangle:
            return cursor;
        case Qt::ImFont:
            return font;
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
            // Position 0 matches the empty surrounding text reported below.
            return 0;
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection:
        case Qt::ImTextBeforeCursor:
        case Qt::ImTextAfterCursor:
            // The line being edited is the remote shell's: there is nothing here for the input method to edit.
            return QString();
        default:
            // No value tells the caller to use the widget's own answer.
            return std::nullopt;
    }
}

void TerminalInputMethod::cursor_moved(const QRectF& cell, bool focused) {
    // Repaints in the same cell are not announced again. An unfocused move is not remembered, so
    // it cannot suppress a later report.
    if (!focused || cell == _reported) return;
    _reported = cell;
    if (QInputMethod* input_method = QGuiApplication::inputMethod()) input_method->update(Qt::ImCursorRectangle);
}

}  // namespace marivelt
