/*
 * Turns mouse and key events on the snippet rows into signals that carry a snippet id, and leaves
 * acting on them to the receiver. The base class calls the overrides for row ids, clicks and
 * drops, which are answered from the model. The drop tint and the final drop both go through
 * drop_row_at(), so the same pointer position gives the same row for both.
 */
#include "ui/vault/snippets/snippet_rows_view.h"

#include "ui/vault/snippets/snippet_drop.h"
#include "ui/vault/snippets/snippet_list_delegate.h"
#include "ui/vault/snippets/snippet_list_model.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace marivelt {

SnippetRowsView::SnippetRowsView(SnippetListModel& model, QWidget* parent)
    : ReorderableListView(SNIPPET_ID_MIME, parent), _model(model) {
    setModel(&model);
    // setItemDelegate() does not take ownership; the view deletes the delegate as its parent.
    setItemDelegate(new SnippetListDelegate(this));
    // Every row is one height: a rebuild lays out thousands of rows without asking each.
    setUniformItemSizes(true);
    // Reachable with Tab; the current row is painted as hovered while the list has the focus.
    setFocusPolicy(Qt::StrongFocus);
}

std::int64_t SnippetRowsView::current_snippet_id() const {
    const QModelIndex current = currentIndex();
    // The row is checked against the model, because snippet() indexes its vector without a check.
    // Callers take 0 as no snippet and send nothing.
    if (!current.isValid() || current.row() >= _model.rowCount()) return 0;
    return _model.snippet_id(current.row());
}

void SnippetRowsView::focusInEvent(QFocusEvent* event) {
    ReorderableListView::focusInEvent(event);
    // The arrows, Return and Delete need a current row, so the first one is chosen when the list
    // gets the focus without one.
    if (!currentIndex().isValid() && _model.rowCount() > 0) setCurrentIndex(_model.index(0));
    viewport()->update();
}

void SnippetRowsView::keyPressEvent(QKeyEvent* event) {
    const bool shift_f10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    // Other modified keys belong to the base class. The keypad flag is ignored, as Enter on the
    // number pad carries it and should work like Return.
    if (!shift_f10 && (event->modifiers() & ~Qt::KeypadModifier)) return ReorderableListView::keyPressEvent(event);
    const int rows = _model.rowCount();
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down: {
            if (rows == 0) return;
            // The ends hold rather than wrap: with 5 rows, Down on row 4 gives 5 and is cut to 4,
            // and Up on row 0 gives -1 and is cut to 0. Without a current row both keys go to row
            // 0.
            const int next = row < 0 ? 0 : std::clamp(row + (event->key() == Qt::Key_Down ? 1 : -1), 0, rows - 1);
            setCurrentIndex(_model.index(next));
            scrollTo(currentIndex());
            return;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const std::int64_t id = current_snippet_id()) emit snippet_run_requested(id);
            return;
        case Qt::Key_Delete:
            if (const std::int64_t id = current_snippet_id()) emit snippet_delete_requested(id);
            return;
        case Qt::Key_Menu:
        case Qt::Key_F10:
            if (const std::int64_t id = current_snippet_id()) {
                // A key press has no pointer position, so the menu opens at the middle of the row.
                const QRect rect = visualRect(currentIndex());
                emit snippet_context_menu(id, viewport()->mapToGlobal(rect.center()));
            }
            return;
        default:
            return ReorderableListView::keyPressEvent(event);
    }
}

// The base handler is not called. A left press is only remembered with its row, as it may become a
// click or a drag; a right press asks for the menu at once. Presses beside the rows do nothing.
void SnippetRowsView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    if (event->button() == Qt::LeftButton) {
        remember_press(event->position().toPoint(), index.row());
    } else if (event->button() == Qt::RightButton) {
        emit snippet_context_menu(_model.snippet_id(index.row()), event->globalPosition().toPoint());
    }
}

void SnippetRowsView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second left press of a double-click is one more press: a click needs its release.
    if (event->button() == Qt::LeftButton) mousePressEvent(event);
}

bool SnippetRowsView::is_item_row(int) const {
    return true;
}

std::int64_t SnippetRowsView::item_id(int row) const {
    return _model.snippet_id(row);
}

void SnippetRowsView::item_clicked(int row) {
    emit snippet_clicked(_model.snippet_id(row));
}

void SnippetRowsView::set_drop_highlight(int row) {
    _model.set_drop_highlight(row);
}

void SnippetRowsView::show_drop_target(const QPoint& viewport_pos) {
    if (_model.rowCount() > 0) _model.set_drop_highlight(drop_row_at(viewport_pos));
}

void SnippetRowsView::item_dropped(std::int64_t id, const QPoint& viewport_pos) {
    emit snippet_dropped(id, drop_row_at(viewport_pos));
}

int SnippetRowsView::drop_row_at(const QPoint& pos) const {
    const int rows = _model.rowCount();
    if (rows == 0) return 0;
    // Probes the middle of the width, so only the height of the pointer counts.
    const QModelIndex index = indexAt(QPoint(viewport()->width() / 2, pos.y()));
    if (index.isValid()) return index.row();
    // No row is hit here. With 3 rows and the first one's top at 0, a height of -4 gives row 0 and
    // one below the last row gives row 2.
    return pos.y() < visualRect(_model.index(0)).top() ? 0 : rows - 1;
}

}  // namespace marivelt
