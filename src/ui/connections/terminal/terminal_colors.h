#pragma once

#include "terminal/color.h"

#include <QColor>
#include <QString>
#include <QVector>

namespace marivelt {

// The colours a terminal paints with: its own four and the palette, as a colour scheme sets them, and the
// colour a cell's colour stands for.
class TerminalColors {
public:
    TerminalColors();

    // Loads the named scheme from the installed scheme file; false (nothing changed) when there is none.
    bool load_scheme(const QString& name);

    QColor background() const { return _background; }
    QColor foreground() const { return _foreground; }
    QColor cursor() const { return _cursor; }
    QColor selection() const { return _selection; }
    QColor palette(int index) const { return _palette.value(index); }

    // Colour of a cell colour text (empty, "default", palette name, index 0-255, rrggbb).
    QColor resolve(const QString& text, bool background) const;
    QColor resolve(terminal::Color color, bool background) const {
        switch (color.kind()) {
            case terminal::Color::Kind::Default:
                return background ? _background : _foreground;
            case terminal::Color::Kind::Indexed:
                return color.index() < 16 ? _palette[color.index()] : cube_color(color.index());
            case terminal::Color::Kind::Rgb:
                return QColor(QRgb(color.rgb_value()));
        }
        return background ? _background : _foreground;
    }

private:
    // 16-231 the 6x6x6 cube, 232-255 the grey ramp.
    static QColor cube_color(int index);

    QColor _background{0x1e, 0x1e, 0x2e};
    QColor _foreground{0xcd, 0xd6, 0xf4};
    QColor _cursor{0xf5, 0xe0, 0xdc};
    QColor _selection{0x58, 0x5b, 0x70};
    QVector<QColor> _palette;  // the 18 entries of the palette table, in its order
};

}  // namespace marivelt
