/*
 * Provides the base of a clickable list row: it draws a style sheet background that changes under
 * the mouse and turns mouse presses into signals carrying the row's id. Subclasses place their
 * content in the horizontal layout made here.
 */
#include "ui/vault/vault_list_item.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace marivelt {

VaultListItem::VaultListItem(std::int64_t id, const QString& object_name, QWidget* parent) : QWidget(parent), _id(id) {
    setObjectName(object_name);
    // Makes Qt repaint the row when the mouse enters or leaves, which the :hover rule relies on.
    setAttribute(Qt::WA_Hover);
    setFixedHeight(68);
    setCursor(Qt::PointingHandCursor);
    ThemeFollower::set_style_sheet(this, [object_name] {
        return QStringLiteral(
                   "QWidget#%1 { background: transparent; border-radius: 6px; }"
                   "QWidget#%1:hover { background: %2; }")
            .arg(object_name, Colors::BG_SURFACE);
    });

    _row = new QHBoxLayout(this);
    _row->setContentsMargins(16, 10, 16, 10);
    _row->setSpacing(12);
}

void VaultListItem::mousePressEvent(QMouseEvent* event) {
    // Both signals go out on the press, not the release. The base handler then ignores the event,
    // so it travels on to the parent widget.
    if (event->button() == Qt::LeftButton) Q_EMIT clicked(_id);
    if (event->button() == Qt::RightButton) Q_EMIT context_menu_requested(_id, event->globalPosition().toPoint());
    QWidget::mousePressEvent(event);
}

void VaultListItem::paintEvent(QPaintEvent*) {
    // A plain QWidget subclass paints its style sheet background only when asked to.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

}  // namespace marivelt
