/*
 * Handles keys, mouse and drops for the host list and reports them as signals. It moves the
 * current row and the drop tint itself but leaves opening, deleting, moving and collapsing to
 * whoever listens. A left press on a host is handed to the base class, which comes back through
 * hooks such as item_clicked and item_dropped. The drop tint and the reported drop both use
 * drop_target_at, so they follow the same rule. Host id 0 stands for no current host.
 */
#include "ui/vault/hosts/host_list_view.h"

#include "ui/vault/hosts/host_list_delegate.h"
#include "ui/vault/hosts/host_list_model.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace marivelt {

HostListView::HostListView(HostListModel& model, QWidget* parent)
    : ReorderableListView(HOST_ID_MIME, parent), _model(model) {
    setModel(&model);
    // setItemDelegate does not take ownership; the view deletes the delegate as its parent.
    setItemDelegate(new HostListDelegate(this));
    setViewportMargins(8, 8, 8, 8);
    // Reachable with Tab; the current row is painted as hovered while the list has the focus.
    setFocusPolicy(Qt::StrongFocus);
}

// The search starts beside row, so -1 with step 1 begins at row 0. step must not be 0, or a start
// row that is no host would loop forever.
int HostListView::host_row_from(int row, int step) const {
    for (int candidate = row + step; candidate >= 0 && candidate < _model.rowCount(); candidate += step) {
        if (_model.kind(candidate) == HostListModel::Kind::HOST) return candidate;
    }
    return -1;
}

// Leaves an existing current host alone. Gives false when no host row is shown, for example when
// the hosts are all inside collapsed groups.
bool HostListView::make_a_host_current() {
    if (current_host_id() != 0) return true;
    const int first = host_row_from(-1, 1);
    if (first < 0) return false;
    setCurrentIndex(_model.index(first, 0));
    scrollTo(currentIndex());
    emit current_host_changed(current_host_id());
    return true;
}

// Emits no current_host_changed, unlike make_a_host_current. A host inside a collapsed group has
// no row, so the current row then stays as it was.
void HostListView::make_host_current(std::int64_t host_id) {
    const int row = _model.row_of_host(host_id);
    if (row < 0 || row >= _model.rowCount() || row == currentIndex().row()) return;
    setCurrentIndex(_model.index(row, 0));
}

int HostListView::current_host_id() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() >= _model.rowCount() ||
        _model.kind(current.row()) != HostListModel::Kind::HOST)
        return 0;
    return static_cast<int>(_model.host(current.row()).id);
}

void HostListView::focusInEvent(QFocusEvent* event) {
    ReorderableListView::focusInEvent(event);
    make_a_host_current();
    // The delegate draws the current row by its focus state, so a repaint is needed even when the
    // current row did not change.
    viewport()->update();
}

void HostListView::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is let through, as keypad Enter carries it; with Ctrl, Shift or another
    // modifier the base class decides.
    if (event->modifiers() & ~Qt::KeypadModifier) return ReorderableListView::keyPressEvent(event);
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down: {
            if (current_host_id() == 0) {
                make_a_host_current();
                return;
            }
            // With rows host, header, empty row, header, host, Down from row 0 lands on row 4.
            // Past the last host in either direction next is -1, and the key is used up without a
            // move.
            const int next = host_row_from(currentIndex().row(), event->key() == Qt::Key_Down ? 1 : -1);
            if (next >= 0) {
                setCurrentIndex(_model.index(next, 0));
                scrollTo(currentIndex());
                emit current_host_changed(current_host_id());
            }
            return;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const int host_id = current_host_id()) emit host_double_clicked(host_id);
            return;
        case Qt::Key_Delete:
            if (const int host_id = current_host_id()) emit host_delete_requested(host_id);
            return;
        default:
            return ReorderableListView::keyPressEvent(event);
    }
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
                // No host_clicked yet: that signal waits for item_clicked, as the press may begin
                // a drag.
                remember_press(event->position().toPoint(), row);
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

void HostListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt delivers the second press of a double-click here instead of to mousePressEvent, so the
    // press remembered from the first is dropped.
    forget_press();
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && _model.kind(index.row()) == HostListModel::Kind::HOST) {
        emit host_double_clicked(static_cast<int>(_model.host(index.row()).id));
    } else if (index.isValid() && _model.kind(index.row()) == HostListModel::Kind::GROUP_HEADER) {
        // The second press of a double-click on a header toggles back, as two clicks do.
        mousePressEvent(event);
    }
}

bool HostListView::is_item_row(int row) const {
    return _model.kind(row) == HostListModel::Kind::HOST;
}

// row must be one that is_item_row accepts, because the model's host lookup is meant for host
// rows.
std::int64_t HostListView::item_id(int row) const {
    return _model.host(row).id;
}

void HostListView::item_clicked(int row) {
    // The clicked row is current: the arrows go on from the host the editor shows.
    setCurrentIndex(_model.index(row, 0));
    // Emitted after the current row is set, so a listener that asks for current_host_id gets the
    // clicked host.
    emit host_clicked(static_cast<int>(_model.host(row).id));
}

void HostListView::set_drop_highlight(int row) {
    _model.set_drop_highlight(row);
}

void HostListView::show_drop_target(const QPoint& viewport_pos) {
    _model.set_drop_highlight(drop_target_at(viewport_pos).highlight_row);
}

void HostListView::item_dropped(std::int64_t id, const QPoint& viewport_pos) {
    emit host_dropped(id, drop_target_at(viewport_pos));
}

// pos is in viewport coordinates. ids lists the area's hosts as shown, the dragged one included
// when it comes from the same area, and index is a place in that list.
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
        // A header takes the drop for the group as a whole, so ids and index keep their defaults.
        if (_model.kind(row) == HostListModel::Kind::GROUP_HEADER) {
            target.area = Area::GROUP_HEADER;
            target.highlight_row = row;
            return target;
        }
        target.area = Area::GROUP_ROWS;
        target.ids = ids_of(group.hosts);
        // The row of an empty group has no host to point at: ids is empty, and index and
        // highlight_row keep their defaults.
        if (_model.kind(row) == HostListModel::Kind::HOST) {
            target.index = _model.position(row);
            target.highlight_row = row;
        }
        return target;
    }
    target.area = Area::UNGROUPED;
    target.ids = ids_of(build.ungrouped);
    // A valid row without a group is an ungrouped host, as flatten stores group index -1 for no
    // other kind.
    if (index.isValid()) {
        target.index = _model.position(index.row());
        target.highlight_row = index.row();
    } else if (!build.ungrouped.empty()) {
        // Row 0 is the first ungrouped host, because flatten puts those before the groups. With
        // three of them, a point above row 0 gives index 0 and any other point gives 3.
        const QRect first = visualRect(_model.index(0));
        // Below the ungrouped rows (or anywhere else that is no row) is after the last one.
        target.index = pos.y() < first.top() ? 0 : static_cast<int>(build.ungrouped.size());
        if (target.index == 0) target.highlight_row = 0;
    }
    return target;
}

}  // namespace marivelt
