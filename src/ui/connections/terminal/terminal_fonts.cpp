/*
 * Derives four faces from one family and size, measures the cell and builds each face's glyph
 * table.
 */
#include "ui/connections/terminal/terminal_fonts.h"

#include <QFontMetricsF>

namespace marivelt {

void TerminalFonts::load(const QString& family, int size) {
    QFont font(family, size);
    font.setStyleHint(QFont::Monospace);
    _faces[Regular] = font;
    _faces[Bold] = font;
    _faces[Bold].setBold(true);
    _faces[Italic] = font;
    _faces[Italic].setItalic(true);
    _faces[BoldItalic] = _faces[Bold];
    _faces[BoldItalic].setItalic(true);
    const QFontMetricsF metrics(font);
    // Measured on the regular face only, so text in every face shares one grid.
    _cell_width = metrics.horizontalAdvance(QLatin1Char('M'));
    _cell_height = metrics.height();
    _ascent = metrics.ascent();
    for (int i = 0; i < 4; ++i) _glyphs[i] = TerminalGlyphs(_faces[i]);
}

}  // namespace marivelt
