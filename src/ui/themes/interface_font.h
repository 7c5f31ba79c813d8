#pragma once

#include <QFont>
#include <QSize>
#include <QString>

class QWidget;

namespace marivelt {

// The interface font size the user chose ("appearance.ui_font_size") and every text size
// derived from it. Style sheets and widgets are written at the base size of 13 px; a title of
// 18 px there is 18 / 13 of the body text, so at 20 px it becomes 28 px. The theme manager sets
// the size before it restyles the application, and each sheet built through a ThemeFollower
// is scaled when it is set, so a change applies to open windows as to new ones.
class InterfaceFont {
public:
    static constexpr int BASE_SIZE = 13;

    // The chosen body text size in pixels; BASE_SIZE until one is set.
    static int size();
    // 0 keeps the base size.
    static void set_size(int pixels);

    // A size written for the base body text, at the chosen size (never below 1 px).
    static int pixels(int base_pixels);
    // `font` with its pixel size set to pixels(base_pixels).
    static QFont sized(QFont font, int base_pixels);
    // A font whose pixel size is written for the base size, at the chosen size: painters keep
    // their fonts at the base size and scale them when they paint, so a change of size needs
    // no rebuild.
    static QFont scaled(const QFont& base_font);

    enum class Lengths { FONT_SIZES, FONT_SIZES_AND_MIN_HEIGHTS };
    // `sheet` with every "font-size: N px" declaration (and, when asked, every "min-height: N px")
    // scaled from `base` to `size`.
    static QString scaled_sheet(const QString& sheet, int base, int size, Lengths lengths = Lengths::FONT_SIZES);
    // The same from the base size to the chosen one.
    static QString scaled_sheet(const QString& sheet);

    // Holds `widget` to `base_size` (or `base_height`), written for the base size, scaled to the
    // chosen size, now and after every change of it: dialogs and bars of a fixed size whose
    // texts would not fit them otherwise.
    static void fix_size(QWidget* widget, QSize base_size);
    // A dialog of a set width: held to the base width scaled, shown at least at the base height
    // scaled, and taller when its content needs it.
    static void fit_dialog(QWidget* dialog, QSize base_size);
    static void fix_height(QWidget* widget, int base_height);
    static void fix_width(QWidget* widget, int base_width);
    // At least `base_width` scaled, wider when its text needs it.
    static void hold_min_width(QWidget* widget, int base_width);
};

}  // namespace marivelt
