/*
 * Holds one text size shared by the whole program and scales fonts, lengths and style sheets
 * written for BASE_SIZE to it. The widget helpers apply their size at once and hand the same
 * lambda to ThemeFollower::on_change to be run again later. set_size only stores the number, so
 * existing widgets keep their size until those lambdas run.
 */
#include "ui/themes/interface_font.h"

#include "ui/themes/theme_follower.h"

#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace marivelt {

namespace {

int chosen_size = InterfaceFont::BASE_SIZE;

// A base or size of zero or less returns the pixels unscaled, which also avoids dividing by zero.
// From 13 to 20, 16 px is 24.6 and rounds to 25; a result that would round to 0 is held at 1.
int scale(int pixels, int base, int size) {
    if (base <= 0 || size <= 0) return pixels;
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(pixels) * size / base)));
}

}  // namespace

int InterfaceFont::size() {
    return chosen_size;
}

void InterfaceFont::set_size(int pixels) {
    chosen_size = pixels > 0 ? pixels : BASE_SIZE;
}

int InterfaceFont::pixels(int base_pixels) {
    return scale(base_pixels, BASE_SIZE, chosen_size);
}

QFont InterfaceFont::sized(QFont font, int base_pixels) {
    font.setPixelSize(pixels(base_pixels));
    return font;
}

QFont InterfaceFont::scaled(const QFont& base_font) {
    // Qt reports a pixel size of -1 for a font set in points, and such a font comes back unscaled.
    return base_font.pixelSize() > 0 ? sized(base_font, base_font.pixelSize()) : base_font;
}

QString InterfaceFont::scaled_sheet(const QString& sheet, int base, int size, Lengths lengths) {
    if (base == size) return sheet;
    // Matches whole pixel numbers only: a size in pt or with a decimal point stays as written. The
    // spaces after the colon are captured so they can be put back.
    static const QRegularExpression font_sizes(QStringLiteral("\\b(font-size):(\\s*)(\\d+)px"));
    static const QRegularExpression with_heights(QStringLiteral("\\b(font-size|min-height):(\\s*)(\\d+)px"));
    const QRegularExpression& declaration = lengths == Lengths::FONT_SIZES ? font_sizes : with_heights;
    QString scaled;
    scaled.reserve(sheet.size());
    qsizetype last = 0;
    // Copies the text between matches as it is and rewrites each match: from 13 to 20, "font-size:
    // 14px" becomes "font-size: 22px".
    for (auto it = declaration.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        scaled += QStringView(sheet).mid(last, match.capturedStart() - last);
        scaled += QStringLiteral("%1:%2%3px")
                      .arg(match.captured(1), match.captured(2))
                      .arg(scale(match.captured(3).toInt(), base, size));
        last = match.capturedEnd();
    }
    scaled += QStringView(sheet).mid(last);
    return scaled;
}

QString InterfaceFont::scaled_sheet(const QString& sheet) {
    return scaled_sheet(sheet, BASE_SIZE, chosen_size);
}

void InterfaceFont::fix_size(QWidget* widget, QSize base_size) {
    // The lambda outlives this call, so it captures by value; pixels() is called inside it so that
    // each run reads the size chosen by then.
    const auto apply = [widget, base_size] {
        widget->setFixedSize(pixels(base_size.width()), pixels(base_size.height()));
    };
    apply();
    ThemeFollower::on_change(widget, apply);
}

void InterfaceFont::fit_dialog(QWidget* dialog, QSize base_size) {
    // No minimum height of its own: the layout's minimum holds, so the content is never squeezed.
    const auto apply = [dialog, base_size] {
        // The width comes first because resize() reads it back. A base height of 300 at size 20
        // gives 462 px, unless the dialog's minimum height is larger.
        dialog->setFixedWidth(pixels(base_size.width()));
        dialog->resize(dialog->width(), std::max(dialog->minimumHeight(), pixels(base_size.height())));
    };
    apply();
    ThemeFollower::on_change(dialog, apply);
}

void InterfaceFont::fix_height(QWidget* widget, int base_height) {
    const auto apply = [widget, base_height] { widget->setFixedHeight(pixels(base_height)); };
    apply();
    ThemeFollower::on_change(widget, apply);
}

void InterfaceFont::fix_width(QWidget* widget, int base_width) {
    // A layout lays out a widget whose width it may ignore (an elided label's) as 0 px wide and
    // places its neighbours there, though the widget keeps its fixed width and paints under them.
    widget->setSizePolicy(QSizePolicy::Fixed, widget->sizePolicy().verticalPolicy());
    const auto apply = [widget, base_width] { widget->setFixedWidth(pixels(base_width)); };
    apply();
    ThemeFollower::on_change(widget, apply);
}

void InterfaceFont::hold_min_width(QWidget* widget, int base_width) {
    const auto apply = [widget, base_width] { widget->setMinimumWidth(pixels(base_width)); };
    apply();
    ThemeFollower::on_change(widget, apply);
}

}  // namespace marivelt
