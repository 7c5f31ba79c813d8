#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QInputMethodEvent;
class QPainter;

namespace marivelt {

class TerminalFonts;

// The text an input method is composing, shown over the cells from the text cursor on until it is
// committed. Cells are counted as the screen counts them (East Asian characters take two).
class TerminalPreedit {
public:
    // Takes the pre-edit text and its cursor from `event`; true when what is shown changed.
    bool update(const QInputMethodEvent& event);
    bool empty() const { return _text.isEmpty(); }
    const QString& text() const { return _text; }
    void clear();

    // The columns the text takes.
    int width() const { return _width; }
    // The first column it is shown at, when the text cursor is at `column` of a grid `columns` wide: it
    // starts there, moved left as far as it must to fit.
    int start_column(int column, int columns) const;
    // The column of the composing cursor, from `start` on.
    int cursor_column(int start) const { return start + _cursor_width; }

    // Draws the text from cell (`column`, `row`) on: over the widget's background, underlined.
    void paint(QPainter& painter, const TerminalFonts& fonts, int column, int row, const QColor& background,
               const QColor& foreground) const;

private:
    QString _text;
    int _width = 0;
    int _cursor_width = 0;  // columns before the composing cursor
};

}  // namespace marivelt
