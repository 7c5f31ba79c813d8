#pragma once

#include "ui/connections/terminal/terminal_glyphs.h"

#include <QFont>
#include <QString>

namespace marivelt {

// The four faces of a terminal's font, the cell they give and their printable-ASCII glyphs.
class TerminalFonts {
public:
    enum Face { Regular = 0, Bold = 1, Italic = 2, BoldItalic = 3 };  // bit 0 bold, bit 1 italic

    void load(const QString& family, int size);

    const QFont& regular() const { return _faces[Regular]; }
    const QFont& face(int index) const { return _faces[index & 3]; }
    const TerminalGlyphs& glyphs(int index) const { return _glyphs[index & 3]; }
    qreal cell_width() const { return _cell_width; }
    qreal cell_height() const { return _cell_height; }
    qreal ascent() const { return _ascent; }

private:
    QFont _faces[4];
    TerminalGlyphs _glyphs[4];
    qreal _cell_width = 8;
    qreal _cell_height = 16;
    qreal _ascent = 12;
};

}  // namespace marivelt
