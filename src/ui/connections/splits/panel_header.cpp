/*
 * Draws a panel's title strip and carries the drag that swaps two panels. A left press stores its
 * position, a move past the drag distance starts a QDrag with this panel's id, and the header it
 * is dropped on emits swap_requested(). Focus and drop highlight are two flags that apply_look()
 * turns into colours, so they have to be changed through their setters. Closing and swapping are
 * only requested by signal; the receiver does the work.
 */
#include "ui/connections/splits/panel_header.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_follower.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>

namespace marivelt {

PanelHeader::PanelHeader(const QString& panel_id, const QString& host_label, QWidget* parent)
    : QWidget(parent), _panel_id(panel_id) {
    setObjectName(QStringLiteral("PanelHeader"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(HEIGHT);
    setAcceptDrops(true);
    setCursor(Qt::OpenHandCursor);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 4, 0);
    layout->setSpacing(4);

    _label = new QLabel(host_label, this);
    _label->setTextFormat(Qt::PlainText);
    layout->addWidget(_label);

    _dot = new QLabel(QStringLiteral("\u25cf"), this);
    _dot->setToolTip(QStringLiteral("Broadcast active"));
    ThemeFollower::set_style_sheet(_dot, [] {
        return QStringLiteral("QLabel { color: %1; font-size: 10px; background: transparent; }").arg(Colors::WARNING);
    });
    _dot->hide();
    layout->addWidget(_dot);
    layout->addStretch(1);

    _close_button = new QPushButton(QStringLiteral("x"), this);
    _close_button->setFixedSize(20, 20);
    _close_button->setCursor(Qt::PointingHandCursor);
    _close_button->setToolTip(QStringLiteral("Close panel"));
    ThemeFollower::set_style_sheet(_close_button, [] {
        return QStringLiteral(
                   "QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 4px;"
                   " font-size: 12px; font-weight: 700; padding: 0px; }"
                   "QPushButton:hover { color: #ffffff; background: %4; border: 1px solid %4; }")
            .arg(Colors::TEXT_PRIMARY, Colors::BG_PRIMARY, Colors::BORDER, Colors::DANGER);
    });
    layout->addWidget(_close_button);
    connect(_close_button, &QPushButton::clicked, this, [this] { Q_EMIT close_requested(_panel_id); });

    apply_look();
    // apply_look() sets its sheets directly from the current colours and flags, so it has to run
    // again when the theme changes.
    ThemeFollower::on_change(this, [this] { apply_look(); });
}

// The caller owns the returned object until it passes it on, as mouseMoveEvent() does to its
// QDrag.
QMimeData* PanelHeader::swap_mime_data(const QString& panel_id) {
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(PANEL_SWAP_MIME), panel_id.toUtf8());
    return mime;
}

void PanelHeader::set_focused(bool focused) {
    _focused = focused;
    apply_look();
}

void PanelHeader::set_broadcast_indicator(bool visible) {
    _dot->setVisible(visible);
}

void PanelHeader::set_drop_highlight(bool on) {
    // Skips rebuilding both style sheets when nothing changed.
    if (_drop_highlight == on) return;
    _drop_highlight = on;
    apply_look();
}

void PanelHeader::apply_look() {
    QString background = Colors::BG_SURFACE;
    QString text = Colors::TEXT_SECONDARY;
    QString border = Colors::BORDER;
    // The drop highlight wins over the focus, so a focused header still shows that it would take
    // the drop.
    if (_drop_highlight) {
        background = Colors::SUCCESS;
        text = QStringLiteral("#ffffff");
        border = Colors::SUCCESS;
    } else if (_focused) {
        background = Colors::ACCENT;
        text = QStringLiteral("#ffffff");
        border = Colors::ACCENT;
    }
    setStyleSheet(
        QStringLiteral("#PanelHeader { background: %1; border-bottom: 1px solid %2; }").arg(background, border));
    _label->setStyleSheet(InterfaceFont::scaled_sheet(
        QStringLiteral("QLabel { color: %1; font-size: 11px; background: transparent; }").arg(text)));
}

void PanelHeader::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _press_pos = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void PanelHeader::mouseReleaseEvent(QMouseEvent* event) {
    // Forgets the press, so a later move cannot start a drag from an old position.
    _press_pos.reset();
    QWidget::mouseReleaseEvent(event);
}

void PanelHeader::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !_press_pos) return QWidget::mouseMoveEvent(event);
    const QPoint pos = event->position().toPoint();
    // A slightly shaky click must not become a drag: with a start distance of 10, a move by (6, 3)
    // counts 9 and is ignored, while (6, 4) counts 10 and starts it.
    if ((pos - *_press_pos).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before exec(), which runs until the drag ends and may swallow the release that would
    // otherwise clear it.
    _press_pos.reset();
    QDrag drag(this);
    drag.setMimeData(swap_mime_data(_panel_id));
    drag.setPixmap(grab());
    // The picture is the header itself, so the pointer's position in the header keeps it under the
    // pointer at the same spot.
    drag.setHotSpot(pos);
    drag.exec(Qt::MoveAction);
}

// Gives the dragged panel's id, or nothing when the data is missing, of another type, or names
// this very panel. That last case stops a header from being swapped with itself.
std::optional<QString> PanelHeader::foreign_panel_id(const QMimeData* mime) const {
    const QString type = QString::fromLatin1(PANEL_SWAP_MIME);
    if (!mime || !mime->hasFormat(type)) return std::nullopt;
    const QString id = QString::fromUtf8(mime->data(type));
    if (id == _panel_id) return std::nullopt;
    return id;
}

void PanelHeader::dragEnterEvent(QDragEnterEvent* event) {
    if (!foreign_panel_id(event->mimeData())) return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
    set_drop_highlight(true);
}

void PanelHeader::dragMoveEvent(QDragMoveEvent* event) {
    if (!foreign_panel_id(event->mimeData())) return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PanelHeader::dragLeaveEvent(QDragLeaveEvent* event) {
    set_drop_highlight(false);
    QWidget::dragLeaveEvent(event);
}

void PanelHeader::dropEvent(QDropEvent* event) {
    const QString type = QString::fromLatin1(PANEL_SWAP_MIME);
    if (!event->mimeData()->hasFormat(type)) return;
    // Qt sends no leave event after a drop, so the highlight set on entering has to be removed
    // here.
    set_drop_highlight(false);
    const std::optional<QString> source = foreign_panel_id(event->mimeData());
    if (!source) return;
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // The dragged panel comes first, the one dropped on second.
    Q_EMIT swap_requested(*source, _panel_id);
}

}  // namespace marivelt
