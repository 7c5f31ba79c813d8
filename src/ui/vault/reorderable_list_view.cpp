/*
 * Turns raw mouse and drag events into outcomes for a subclass: a click, the start of a drag, or a
 * drop that carries a record id. The subclass stores a press with remember_press; a far enough
 * move then starts a drag, while a release before that reports a click, so one press never gives
 * both. Incoming drags pass the same accepts() test on enter, move and drop, and the id is parsed
 * only at the drop. An outgoing drag runs in a nested event loop, with a flag and a signal on
 * either side of it.
 */
#include "ui/vault/reorderable_list_view.h"

#include "base/constants.h"
#include "ui/vault/id_drag.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace marivelt {

ReorderableListView::ReorderableListView(const char* drag_mime_type, QWidget* parent)
    : QListView(parent), _mime_type(drag_mime_type) {
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // DropOnly keeps Qt's built-in item dragging off, so outgoing drags come from start_drag
    // alone.
    setDragDropMode(QAbstractItemView::DropOnly);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
}

void ReorderableListView::remember_press(const QPoint& point, int row) {
    _press_point = point;
    _press_row = row;
}

void ReorderableListView::forget_press() {
    _press_point.reset();
    _press_row = -1;
}

bool ReorderableListView::is_item_in_range(int row) const {
    // The model may have shrunk since the press, so the bounds are tested before the subclass is
    // asked about the row. The -1 left by forget_press fails the first test.
    return row >= 0 && row < model()->rowCount() && is_item_row(row);
}

void ReorderableListView::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: 6 px right and 4 px down gives 10, which reaches
    // DRAG_DISTANCE.
    if (_press_point && (event->position().toPoint() - *_press_point).manhattanLength() >= DRAG_DISTANCE) {
        const int row = _press_row;
        const QPoint press = *_press_point;
        // Cleared before start_drag, which blocks until the drag ends; a press left behind could
        // start a second drag or count as a click.
        forget_press();
        if (is_item_in_range(row)) start_drag(row, press);
        return;
    }
    QListView::mouseMoveEvent(event);
}

void ReorderableListView::mouseReleaseEvent(QMouseEvent* event) {
    // After a drag the press is already forgotten, so a release that still arrives is not taken
    // for a click.
    if (event->button() != Qt::LeftButton || !_press_point) return;
    const int row = _press_row;
    forget_press();
    if (is_item_in_range(row)) item_clicked(row);
}

void ReorderableListView::start_drag(int row, const QPoint& press_point) {
    const QModelIndex index = model()->index(row, 0);
    const QRect rect = visualRect(index);
    // Sized in device pixels but painted in logical ones: at a ratio of 2, a 300 x 40 row gets a
    // 600 x 80 image.
    QImage image(rect.size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatioF());
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // The row on a card of the list's own colours: its texts are drawn for that background, and
        // the picture travels over other windows of any colour.
        painter.setOpacity(0.9);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QColor(Colors::BORDER), 1));
        painter.setBrush(QColor(Colors::BG_SURFACE));
        // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole outline
        // inside the image.
        painter.drawRoundedRect(QRectF(0, 0, rect.width(), rect.height()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = QRect(QPoint(0, 0), rect.size());
        itemDelegate()->paint(&painter, option, index);
    }
    auto* mime = new QMimeData();
    mime->setData(QString::fromLatin1(_mime_type), id_drag_payload(item_id(row)));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap::fromImage(image));
    // A press 12 px right of and 5 px below the row's corner gives (12, 5), so the picture hangs
    // from the point where it was grabbed.
    drag->setHotSpot(press_point - rect.topLeft());

    // The drop may ask for a rebuild inside exec's own event loop; the list holds it
    // until the drag is over, and this view may even be gone by then.
    QPointer<ReorderableListView> self(this);
    _drag_running = true;
    emit drag_running_changed(true);
    drag->exec(Qt::MoveAction);
    if (!self) return;
    _drag_running = false;
    // Clears the tint however the drag ended, before listeners hear that it is over.
    set_drop_highlight(-1);
    emit drag_running_changed(false);
}

bool ReorderableListView::accepts(const QMimeData* mime) const {
    return _drops_enabled && mime && mime->hasFormat(QString::fromLatin1(_mime_type));
}

void ReorderableListView::dragEnterEvent(QDragEnterEvent* event) {
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    show_drop_target(event->position().toPoint());
}

void ReorderableListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    show_drop_target(event->position().toPoint());
}

void ReorderableListView::dragLeaveEvent(QDragLeaveEvent* event) {
    set_drop_highlight(-1);
    event->accept();
}

void ReorderableListView::dropEvent(QDropEvent* event) {
    // Comes before the checks so that a refused drop leaves no tint either.
    set_drop_highlight(-1);
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    const std::optional<std::int64_t> id = dropped_id(event->mimeData(), _mime_type);
    if (!id) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    item_dropped(*id, event->position().toPoint());
}

}  // namespace marivelt
