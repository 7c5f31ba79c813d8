/*
 * Draws a round colour swatch whose ring follows the checked state. The look is one style sheet,
 * rebuilt at construction, on each toggle and on a theme change, since the ring takes a theme
 * colour.
 */
#include "ui/vault/snippets/snippet_color_button.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"

#include <QColor>

namespace marivelt {

SnippetColorButton::SnippetColorButton(const QString& color, QWidget* parent) : QPushButton(parent), _color(color) {
    setCheckable(true);
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setToolTip(color);
    connect(this, &QPushButton::toggled, this, &SnippetColorButton::restyle);
    restyle();
    ThemeFollower::on_change(this, [this] { restyle(); });
}

void SnippetColorButton::restyle() {
    // The radius of 12 is half the fixed side of 24, which makes the square a circle.
    setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border-radius: 12px; border: 2px solid %2; padding: 0px; "
                       "min-width: 24px; max-width: 24px; min-height: 24px; max-height: 24px; }")
            .arg(QColor(_color).name(), isChecked() ? Colors::TEXT_PRIMARY : QStringLiteral("transparent")));
}

}  // namespace marivelt
