/*
 * Turns mouse events on the rows into signals carrying host and group ids, and starts host drags
 * itself instead of through Qt's item drags. A left press on a host is only remembered; the move
 * and release handlers decide whether it becomes a drag or a click. A drag over the view arrives
 * as enter, move and drop events, whose target is worked out from the model's current build. The
 * drop is reported by a signal, and the row highlight is kept in the model.
 */
#include "ui/vault/host_list_view.h"

#include "ui/vault/host_list_delegate.h"
#include "ui/vault/host_list_model.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace marivelt {

HostListView::HostListView(HostListModel& model, QWidget* parent) : QListView(parent), _model(model) {
    setModel(&model);
    setItemDelegate(new HostListDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    setViewportMargins(8, 8, 8, 8);
}

void HostListView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    const int row = index.row();
    const QPoint global = event->globalPosition().toPoint();
    switch (_model.kind(row)) {
        case HostListModel::Kind::HOST: {
            const int host_id = static_cast<int>(_model.host(row).id);
            if (event->button() == Qt::LeftButton) {
                // No signal yet: a press that goes on to become a drag must not count as a click
                // too.
                _press_point = event->position().toPoint();
                _press_row = row;
            } else if (event->button() == Qt::RightButton) {
                emit host_context_menu(host_id, global);
            }
            break;
        }
        case HostListModel::Kind::GROUP_HEADER: {
            const std::int64_t group_id = _model.group(row)->id;
            const QRect header = HostListDelegate::content_rect(visualRect(index), index);
            if (event->button() == Qt::RightButton) {
                emit group_menu_requested(group_id, global);
            } else if (event->button() == Qt::LeftButton) {
                if (GroupSection::menu_button_rect(header).contains(event->position().toPoint())) {
                    emit group_menu_requested(group_id, global);
                } else {
                    emit group_toggle_requested(group_id);
                }
            }
            break;
        }
        case HostListModel::Kind::EMPTY_GROUP:
            break;
    }
}

void HostListView::mouseMoveEvent(QMouseEvent* event) {
    // The distance is horizontal plus vertical: 6 px across and 4 px down already make the 10 that
    // start a drag.
    if (_press_point && (event->position().toPoint() - *_press_point).manhattanLength() >= DRAG_DISTANCE) {
        const int row = _press_row;
        const QPoint press = *_press_point;
        // Cleared before the drag, so a release after it is not taken for a click. start_drag may
        // also return with this view destroyed, so no member is touched after it.
        _press_point.reset();
        _press_row = -1;
        if (row >= 0 && row < _model.rowCount() && _model.kind(row) == HostListModel::Kind::HOST)
            start_drag(row, press);
        return;
    }
    QListView::mouseMoveEvent(event);
}

void HostListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_press_point) return;
    const int row = _press_row;
    _press_point.reset();
    _press_row = -1;
    // The pressed row is reported, not the one under the pointer; it is checked again because the
    // rows may have changed since the press.
    if (row >= 0 && row < _model.rowCount() && _model.kind(row) == HostListModel::Kind::HOST) {
        emit host_clicked(static_cast<int>(_model.host(row).id));
    }
}

void HostListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The release that follows a double-click finds no press and so sends no second host_clicked.
    _press_point.reset();
    _press_row = -1;
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && _model.kind(index.row()) == HostListModel::Kind::HOST) {
        emit host_double_clicked(static_cast<int>(_model.host(index.row()).id));
    } else if (index.isValid() && _model.kind(index.row()) == HostListModel::Kind::GROUP_HEADER) {
        // The second press of a double-click on a header toggles back, as two clicks do.
        mousePressEvent(event);
    }
}

void HostListView::start_drag(int row, const QPoint& press_point) {
    const QModelIndex index = _model.index(row);
    const QRect rect = visualRect(index);
    // Sized in device pixels so the picture stays sharp: at a ratio of 2, a 300 by 40 row takes
    // 600 by 80, while the painter goes on in logical units.
    QImage image(rect.size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatioF());
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setOpacity(0.6);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = QRect(QPoint(0, 0), rect.size());
        itemDelegate()->paint(&painter, option, index);
    }
    auto* mime = new QMimeData();
    mime->setData(QString::fromLatin1(HOST_ID_MIME), host_id_payload(_model.host(row).id));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap::fromImage(image));
    // Keeps the row under the pointer where it was gripped: a press at (100, 130) on a row
    // starting at (0, 112) gives (100, 18).
    drag->setHotSpot(press_point - rect.topLeft());

    // The drop may ask for a rebuild inside exec's own event loop; the list holds it
    // until the drag is over, and this view may even be gone by then.
    QPointer<HostListView> self(this);
    _drag_running = true;
    emit drag_running_changed(true);
    drag->exec(Qt::MoveAction);
    if (!self) return;
    _drag_running = false;
    // The highlight goes before the signal, which may set off the rebuild that was held back.
    _model.set_drop_highlight(-1);
    emit drag_running_changed(false);
}

// Looks at the format only; the id itself is checked in dropEvent, so a drag with a malformed id
// is still highlighted on its way.
bool HostListView::accepts(const QMimeData* mime) const {
    return _drops_enabled && mime && mime->hasFormat(QString::fromLatin1(HOST_ID_MIME));
}

// A header gives the group alone, without ids or index. A host row gives its position among its
// group's or the ungrouped hosts, which is not its row number.
HostDropTarget HostListView::drop_target_at(const QPoint& pos) const {
    using Area = HostDropTarget::Area;
    HostDropTarget target;
    const QModelIndex index = indexAt(pos);
    const HostListBuild& build = _model.build();
    const auto ids_of = [](const std::vector<HostRow>& rows) {
        std::vector<std::int64_t> ids;
        ids.reserve(rows.size());
        for (const HostRow& row : rows) ids.push_back(row.id);
        return ids;
    };
    if (index.isValid() && _model.group(index.row())) {
        const int row = index.row();
        const HostListGroup& group = *_model.group(row);
        target.group_id = group.id;
        if (_model.kind(row) == HostListModel::Kind::GROUP_HEADER) {
            target.area = Area::GROUP_HEADER;
            target.highlight_row = row;
            return target;
        }
        // The row of an empty group also ends up here, and leaves index and highlight_row at their
        // defaults.
        target.area = Area::GROUP_ROWS;
        target.ids = ids_of(group.hosts);
        if (_model.kind(row) == HostListModel::Kind::HOST) {
            target.index = _model.position(row);
            target.highlight_row = row;
        }
        return target;
    }
    target.area = Area::UNGROUPED;
    target.ids = ids_of(build.ungrouped);
    if (index.isValid()) {
        target.index = _model.position(index.row());
        target.highlight_row = index.row();
    } else if (!build.ungrouped.empty()) {
        // The ungrouped hosts come first in the list, so row 0 is the topmost of them. With three
        // of them, a point in the free space below gives index 3, one above row 0 gives index 0.
        const QRect first = visualRect(_model.index(0));
        // Below the ungrouped rows (or anywhere else that is no row) is after the last one.
        target.index = pos.y() < first.top() ? 0 : static_cast<int>(build.ungrouped.size());
        if (target.index == 0) target.highlight_row = 0;
    }
    return target;
}

void HostListView::dragEnterEvent(QDragEnterEvent* event) {
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    _model.set_drop_highlight(drop_target_at(event->position().toPoint()).highlight_row);
}

void HostListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    _model.set_drop_highlight(drop_target_at(event->position().toPoint()).highlight_row);
}

void HostListView::dragLeaveEvent(QDragLeaveEvent* event) {
    _model.set_drop_highlight(-1);
    event->accept();
}

void HostListView::dropEvent(QDropEvent* event) {
    // Done first, so that no way out of the drop leaves a row highlighted.
    _model.set_drop_highlight(-1);
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    const std::optional<std::int64_t> host_id = dropped_host_id(event->mimeData());
    if (!host_id) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The target is worked out anew from the release point, not taken from the last highlight.
    emit host_dropped(*host_id, drop_target_at(event->position().toPoint()));
}

}  // namespace marivelt
