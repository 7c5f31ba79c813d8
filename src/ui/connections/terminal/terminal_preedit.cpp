/*
 * Keeps the text an input method is composing and paints it into the cells of the terminal grid.
 * An update measures the text and the part before its cursor in columns, and these cached widths
 * then decide where the text starts, where the cursor stands and how wide the painted area is.
 */
#include "ui/connections/terminal/terminal_preedit.h"

#include "terminal/char_width.h"
#include "ui/connections/terminal/terminal_fonts.h"

#include <QInputMethodEvent>
#include <QPainter>

#include <algorithm>

namespace marivelt {

namespace {

// Columns of the first `length` UTF-16 units of `text`.
int columns_of(const QString& text, qsizetype length) {
    int columns = 0;
    // The cut is made in UTF-16 units, as the input method counts, while widths are summed per
    // code point, so a surrogate pair is measured once.
    const QString part = text.left(length);
    for (const char32_t cp : part.toUcs4()) columns += terminal::char_width(cp);
    return columns;
}

}  // namespace

bool TerminalPreedit::update(const QInputMethodEvent& event) {
    const QString text = event.preeditString();
    // Without a Cursor attribute the composing cursor stands at the end of the text.
    qsizetype cursor = text.size();
    for (const QInputMethodEvent::Attribute& attribute : event.attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor)
            cursor = std::clamp<qsizetype>(attribute.start, 0, text.size());
    }
    const int width = columns_of(text, text.size());
    const int cursor_width = columns_of(text, cursor);
    // The cursor width is compared too, because the cursor can move while the text stays the same.
    if (text == _text && width == _width && cursor_width == _cursor_width) return false;
    _text = text;
    _width = width;
    _cursor_width = cursor_width;
    return true;
}

void TerminalPreedit::clear() {
    _text.clear();
    _width = 0;
    _cursor_width = 0;
}

int TerminalPreedit::start_column(int column, int columns) const {
    // With 80 columns, a width of 6 and the cursor at 78, the text starts at 74. Text wider than
    // the grid starts at 0 and runs past the right edge.
    return std::max(0, std::min(column, columns - _width));
}

void TerminalPreedit::paint(QPainter& painter, const TerminalFonts& fonts, int column, int row,
                            const QColor& background, const QColor& foreground) const {
    if (_text.isEmpty()) return;
    const qreal cell_width = fonts.cell_width();
    const qreal cell_height = fonts.cell_height();
    // At least one cell is filled, so text made only of zero-width characters still gets a
    // background and an underline.
    const QRectF area(column * cell_width, row * cell_height, std::max(1, _width) * cell_width, cell_height);
    painter.fillRect(area, background);
    painter.setPen(foreground);
    painter.setFont(fonts.regular());
    // Character by character into its cells, so wide characters keep the grid's two columns.
    qreal x = area.left();
    for (const char32_t cp : _text.toUcs4()) {
        const int width = terminal::char_width(cp);
        const QString glyph = QString::fromUcs4(&cp, 1);
        // A zero-width character is drawn over the column just before x, and x stays, so the next
        // character keeps its cell.
        if (width == 0) {
            painter.drawText(QRectF(x - cell_width, area.top(), cell_width, cell_height), Qt::AlignCenter, glyph);
            continue;
        }
        painter.drawText(QRectF(x, area.top(), width * cell_width, cell_height), Qt::AlignCenter, glyph);
        x += width * cell_width;
    }
    const int underline_y = int(area.bottom()) - 1;
    painter.fillRect(QRect(int(area.left()), underline_y, int(area.width()), 1), foreground);
}

}  // namespace marivelt
