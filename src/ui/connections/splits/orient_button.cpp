/*
 * Shows a text label as a flat button with a selected and an unselected look. set_selected()
 * stores the state and replaces the style sheets of both the background and the label; the
 * constructor calls it once, so the button starts unselected and styled. A press only emits
 * clicked() and leaves the selection alone, so the receiver has to call set_selected().
 */
#include "ui/connections/splits/orient_button.h"

#include "base/constants.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace marivelt {

OrientButton::OrientButton(const QString& text, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OrientButton"));
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(24);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    _label = new QLabel(text, this);
    layout->addWidget(_label);
    set_selected(false);
}

void OrientButton::set_selected(bool selected) {
    _selected = selected;
    if (selected) {
        ThemeFollower::set_style_sheet(this, [] {
            return QStringLiteral("#OrientButton { background: %1; border-radius: 4px; }").arg(Colors::ACCENT);
        });
        ThemeFollower::set_style_sheet(_label, [] {
            return QStringLiteral("QLabel { font-size: 11px; font-weight: 600; color: %1; background: transparent; }")
                .arg(readable_on(Colors::ACCENT, QStringLiteral("#ffffff")));
        });
    } else {
        ThemeFollower::set_style_sheet(this, [] {
            return QStringLiteral("#OrientButton { background: %1; border-radius: 4px; }").arg(Colors::BG_HOVER);
        });
        ThemeFollower::set_style_sheet(_label, [] {
            return QStringLiteral("QLabel { font-size: 11px; color: %1; background: transparent; }").arg(quiet_text());
        });
    }
}

// Accepting the left press keeps it from travelling on to the parent widget; other buttons take
// the base class's path.
void OrientButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        Q_EMIT clicked();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace marivelt
