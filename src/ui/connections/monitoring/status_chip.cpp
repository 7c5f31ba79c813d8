/*
 * Draws a rounded chip with a coloured icon block at the left and the value text beside it.
 * Setters store the new text or colour and request a repaint, and a new value also refits the
 * chip's fixed width. The fitting and the painting share value_font() and the same margins, so a
 * change to one has to be made in the other.
 */
#include "ui/connections/monitoring/status_chip.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/text_width.h"

#include <QPainter>

namespace marivelt {

StatusChip::StatusChip(const QString& icon, const QString& icon_color, QWidget* parent)
    : QWidget(parent),
      _icon(icon),
      _icon_color(icon_color),
      _value(QStringLiteral("\u2014")),
      _value_color(Colors::TEXT_SECONDARY) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    update_size();
    // The text colour is held as a copy, so a theme change has to read it again; the background is
    // looked up at each paint.
    ThemeFollower::on_change(this, [this] {
        _value_color = Colors::TEXT_SECONDARY;
        update_size();
        update();
    });
}

void StatusChip::set_icon_color(const QString& color) {
    if (color == _icon_color) return;
    _icon_color = color;
    update();
}

void StatusChip::set_value(const QString& value) {
    _value = value;
    update_size();
    update();
}

QFont StatusChip::value_font() const {
    QFont font_copy = font();
    font_copy.setPixelSize(InterfaceFont::pixels(VAL_FONT_SIZE));
    return font_copy;
}

QFont StatusChip::icon_font() const {
    QFont font_copy = font();
    font_copy.setPixelSize(InterfaceFont::pixels(ICON_FONT_SIZE));
    font_copy.setBold(true);
    return font_copy;
}

void StatusChip::update_size() {
    const QString text = _value.isEmpty() ? QStringLiteral("\u2014") : _value;
    setFixedHeight(InterfaceFont::pixels(CHIP_HEIGHT));
    // The 12 pixels are margins and do not scale. At the base size a 30 pixel text gives 20 + 30 +
    // 12 = 62; paintEvent then starts the text at 25 and allows it 62 - 20 - 8 = 34.
    setFixedWidth(InterfaceFont::pixels(ICON_WIDTH) + text_width(value_font(), text) + 12);
}

void StatusChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Colors::BG_SURFACE));
    painter.drawRoundedRect(rect(), RADIUS, RADIUS);
    const QColor icon_colour(_icon_color);
    painter.setBrush(icon_colour);
    const int icon_width = InterfaceFont::pixels(ICON_WIDTH);
    // This rounds all four corners of the block. At the base size it spans x 0 to 19, and the
    // plain rectangle after it fills 17 to 19.
    painter.drawRoundedRect(QRect(0, 0, icon_width, height()), RADIUS, RADIUS);
    // Squares the icon area's right edge.
    painter.drawRect(QRect(icon_width - RADIUS, 0, RADIUS, height()));

    painter.setPen(QColor(QStringLiteral("#ffffff")));
    painter.setFont(icon_font());
    painter.drawText(QRect(0, 0, icon_width, height()), Qt::AlignCenter, _icon);

    painter.setPen(QColor(_value_color));
    painter.setFont(value_font());
    painter.drawText(QRect(icon_width + 5, 0, width() - icon_width - 8, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     _value);
}

}  // namespace marivelt
