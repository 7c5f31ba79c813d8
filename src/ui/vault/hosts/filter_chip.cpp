/*
 * Draws a chip as a push button whose look comes from a style sheet, rebuilt by restyle from the
 * on flag, the chip's colour and the current theme. A click flips the flag and emits
 * toggled_signal, while set_checked changes it silently.
 */
#include "ui/vault/hosts/filter_chip.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_follower.h"

namespace marivelt {

FilterChip::FilterChip(const QString& label, const QString& value, const QColor& color, QWidget* parent)
    : QPushButton(label, parent), _value(value), _color(color) {
    setFixedHeight(HEIGHT);
    setCursor(Qt::PointingHandCursor);
    restyle();
    ThemeFollower::on_change(this, [this] { restyle(); });
    connect(this, &QPushButton::clicked, this, [this] {
        // Flipped before the signal goes out, so a slot that reads checked() sees the new state.
        _on = !_on;
        restyle();
        emit toggled_signal(_value, _on);
    });
}

void FilterChip::set_checked(bool on) {
    // Spares setting the style sheet again when nothing changes.
    if (_on == on) return;
    _on = on;
    restyle();
}

void FilterChip::restyle() {
    // A chip without a colour of its own takes the accent of the theme shown now.
    const QString color = (_color.isValid() ? _color : QColor(Colors::ACCENT)).name(QColor::HexRgb);
    const QString common =
        QStringLiteral("border-radius: 4px; padding: 1px 10px; font-size: 10px; letter-spacing: 0.4px;");
    if (_on) {
        setStyleSheet(InterfaceFont::scaled_sheet(
            QStringLiteral("QPushButton { background: %1; color: #ffffff; border: 1px solid %1; "
                           "font-weight: 700; %2 }")
                .arg(color, common)));
    } else {
        // An off chip shows its own colour only under the mouse.
        setStyleSheet(InterfaceFont::scaled_sheet(
            QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                           "font-weight: 600; %3 } QPushButton:hover { color: %4; border-color: %4; }")
                .arg(Colors::TEXT_SECONDARY, Colors::BORDER, common, color)));
    }
}

}  // namespace marivelt
