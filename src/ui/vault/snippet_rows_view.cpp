/*
 * Shows the snippet rows and turns mouse and drag events into signals: a click, a context menu
 * request or a drop with an id and a target row. A left press is stored and later becomes either a
 * click on release or a drag once the pointer has moved far enough. The view changes nothing in
 * the model but the drop highlight; acting on the signals is left to whoever is connected. Drags
 * in both directions carry the id in the format of snippet_id_payload and dropped_snippet_id.
 */
#include "ui/vault/snippet_rows_view.h"

#include "ui/vault/snippet_drop.h"
#include "ui/vault/snippet_list_delegate.h"
#include "ui/vault/snippet_list_model.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace marivelt {

SnippetRowsView::SnippetRowsView(SnippetListModel& model, QWidget* parent) : QListView(parent), _model(model) {
    setModel(&model);
    setItemDelegate(new SnippetListDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Every row is one height: a rebuild lays out thousands of rows without asking each.
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Qt's own item dragging stays off; start_drag is the only source of outgoing drags.
    setDragDropMode(QAbstractItemView::DropOnly);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
}

void SnippetRowsView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // A press beside the rows stores nothing, so its release is not a click.
    if (!index.isValid()) return;
    if (event->button() == Qt::LeftButton) {
        _press_point = event->position().toPoint();
        _press_row = index.row();
    } else if (event->button() == Qt::RightButton) {
        emit snippet_context_menu(_model.snippet_id(index.row()), event->globalPosition().toPoint());
    }
}

void SnippetRowsView::mouseMoveEvent(QMouseEvent* event) {
    if (_press_point && (event->position().toPoint() - *_press_point).manhattanLength() >= DRAG_DISTANCE) {
        const int row = _press_row;
        const QPoint press = *_press_point;
        // The press is cleared before start_drag blocks in the drag's event loop, so that the same
        // press cannot also end as a click or a second drag.
        _press_point.reset();
        _press_row = -1;
        // The model may have been rebuilt with fewer rows since the press, so the stored row is
        // checked again before use.
        if (row >= 0 && row < _model.rowCount()) start_drag(row, press);
        return;
    }
    QListView::mouseMoveEvent(event);
}

void SnippetRowsView::mouseReleaseEvent(QMouseEvent* event) {
    // Releases of other buttons leave a pending left press alone, and a release after a drag finds
    // none.
    if (event->button() != Qt::LeftButton || !_press_point) return;
    const int row = _press_row;
    _press_point.reset();
    _press_row = -1;
    // The id is looked up at release time, so the signal names the snippet that is in that row
    // now.
    if (row >= 0 && row < _model.rowCount()) emit snippet_clicked(_model.snippet_id(row));
}

void SnippetRowsView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second left press of a double-click is one more press: a click needs its release.
    if (event->button() == Qt::LeftButton) mousePressEvent(event);
}

void SnippetRowsView::start_drag(int row, const QPoint& press_point) {
    const QModelIndex index = _model.index(row);
    const QRect rect = visualRect(index);
    // The image has device pixels for sharpness: a 200 x 50 row at a ratio of 1.5 needs 300 x 75.
    // Setting the ratio lets the delegate paint in logical units.
    QImage image(rect.size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatioF());
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setOpacity(0.6);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        // The image holds this row alone, so the row is moved from its place in the viewport to
        // the origin.
        option.rect = QRect(QPoint(0, 0), rect.size());
        itemDelegate()->paint(&painter, option, index);
    }
    auto* mime = new QMimeData();
    mime->setData(QString::fromLatin1(SNIPPET_ID_MIME), snippet_id_payload(_model.snippet_id(row)));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap::fromImage(image));
    // The press point relative to the row's corner keeps the picture under the pointer as it was
    // grabbed.
    drag->setHotSpot(press_point - rect.topLeft());

    // A drop runs inside exec's own event loop: the list holds its rebuild until the drag
    // is over, and this view may even be gone by then.
    QPointer<SnippetRowsView> self(this);
    _drag_running = true;
    emit drag_running_changed(true);
    drag->exec(Qt::MoveAction);
    if (!self) return;
    _drag_running = false;
    _model.set_drop_highlight(-1);
    emit drag_running_changed(false);
}

bool SnippetRowsView::accepts(const QMimeData* mime) const {
    return _drops_enabled && mime && mime->hasFormat(QString::fromLatin1(SNIPPET_ID_MIME));
}

// Maps a point to the row a drop there would land on. The result lies between 0 and the last row,
// or is 0 for an empty list.
int SnippetRowsView::drop_row_at(const QPoint& pos) const {
    const int rows = _model.rowCount();
    if (rows == 0) return 0;
    // Only the height of the point counts: probing at the middle of the viewport finds the row
    // even when the pointer is near a side edge.
    const QModelIndex index = indexAt(QPoint(viewport()->width() / 2, pos.y()));
    if (index.isValid()) return index.row();
    // No row was hit, so the nearer end is taken: with 5 rows, a point above the first gives 0 and
    // one below the last gives 4.
    return pos.y() < visualRect(_model.index(0)).top() ? 0 : rows - 1;
}

void SnippetRowsView::dragEnterEvent(QDragEnterEvent* event) {
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // An empty list still accepts the drag but has no row to tint, although drop_row_at would
    // return 0.
    if (_model.rowCount() > 0) _model.set_drop_highlight(drop_row_at(event->position().toPoint()));
}

void SnippetRowsView::dragMoveEvent(QDragMoveEvent* event) {
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (_model.rowCount() > 0) _model.set_drop_highlight(drop_row_at(event->position().toPoint()));
}

void SnippetRowsView::dragLeaveEvent(QDragLeaveEvent* event) {
    _model.set_drop_highlight(-1);
    event->accept();
}

void SnippetRowsView::dropEvent(QDropEvent* event) {
    _model.set_drop_highlight(-1);
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    const std::optional<std::int64_t> snippet_id = dropped_snippet_id(event->mimeData());
    // The format can be present with a payload that does not parse as an id; such a drop is
    // refused and no signal is sent.
    if (!snippet_id) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit snippet_dropped(*snippet_id, drop_row_at(event->position().toPoint()));
}

}  // namespace marivelt
