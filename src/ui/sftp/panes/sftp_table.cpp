/*
 * Sets up a table view for file listings, keeps the user's place across a refill, and turns mouse
 * and drop events into calls to the pane's callbacks. A left press stores its position, a move far
 * enough from it starts a drag with what drag_data returns, and incoming drags are judged by
 * `accepts` and handed to `dropped`. set_listing_model has to come before selected_rows and
 * refill_keeping_place, which need a model and its selection model.
 */
#include "ui/sftp/panes/sftp_table.h"

#include "ui/sftp/panes/file_table_model.h"

#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QSet>

#include <set>

namespace marivelt {

SftpTable::SftpTable(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setSortingEnabled(false);
    setWordWrap(false);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(26);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
}

void SftpTable::set_listing_model(QAbstractItemModel* model) {
    setModel(model);
    const int columns = model->columnCount();
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Leaves out the last column, which the header stretches: of four columns, only 1 and 2 fit
    // their contents.
    for (int column = 1; column < columns - 1; ++column) {
        horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    horizontalHeader()->setStretchLastSection(true);
}

QList<int> SftpTable::selected_rows() const {
    QList<int> rows;
    std::set<int> seen;
    // The selection lists cells, so a selected row comes up once per column; `seen` lets only the
    // first through.
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        if (seen.insert(index.row()).second) rows << index.row();
    }
    return rows;
}

void SftpTable::refill_keeping_place(const std::function<void()>& refill) {
    QAbstractItemModel* listing = model();
    auto name_at = [listing](int row) {
        return listing->data(listing->index(row, 0), FileTableModel::NameRole).toString();
    };
    // Names are collected before the refill because row numbers and indexes may mean other entries
    // after it.
    QSet<QString> selected;
    for (const int row : selected_rows()) selected.insert(name_at(row));
    const QString current = currentIndex().isValid() ? name_at(currentIndex().row()) : QString();
    const int top = rowAt(0);
    const QString top_name = top >= 0 ? name_at(top) : QString();
    refill();
    // Nothing was remembered, so the view stays as the refill left it.
    if (selected.isEmpty() && current.isEmpty() && top_name.isEmpty()) return;
    const int rows = listing->rowCount();
    const int last_column = listing->columnCount() - 1;
    QItemSelection selection;
    int run_start = -1;  // selected rows go in as runs: one range per row is slow for thousands
    int current_row = -1;
    int top_row = -1;
    // Goes one step past the last row, where `chosen` is false, to close a run that reaches the
    // end. With rows 1, 2 and 4 of five chosen, the ranges are 1 to 2 and 4 to 4, the second
    // closed at step 5.
    for (int row = 0; row <= rows; ++row) {
        const QString name = row < rows ? name_at(row) : QString();
        const bool chosen = row < rows && selected.contains(name);
        if (row < rows && name == current) current_row = row;
        if (row < rows && name == top_name) top_row = row;
        if (chosen && run_start < 0) run_start = row;
        if (!chosen && run_start >= 0) {
            selection.select(listing->index(run_start, 0), listing->index(row - 1, last_column));
            run_start = -1;
        }
    }
    if (current_row >= 0) {
        // NoUpdate moves the current row without selecting it; the selection is set in one step
        // below.
        selectionModel()->setCurrentIndex(listing->index(current_row, 0), QItemSelectionModel::NoUpdate);
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // Comes last, since changing the current row may itself scroll the view.
    if (top_row >= 0) scrollTo(listing->index(top_row, 0), QAbstractItemView::PositionAtTop);
}

void SftpTable::mousePressEvent(QMouseEvent* event) {
    emit pressed();
    if (event->button() == Qt::LeftButton) _press_position = event->position().toPoint();
    QTableView::mousePressEvent(event);
}

void SftpTable::mouseMoveEvent(QMouseEvent* event) {
    // manhattanLength adds both axes: 6 px across and 5 px down make 11 and start a drag, 6 and 4
    // make 10 and do not.
    if (_press_position && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *_press_position).manhattanLength() > 10) {
        // One press starts at most one drag; the next needs a new press.
        _press_position.reset();
        // The data is complete before exec: a listing may refill the model during the drag.
        QMimeData* data = drag_data ? drag_data() : nullptr;
        if (!data) return;
        auto* drag = new QDrag(this);
        // The drag takes ownership of the data.
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
        return;
    }
    QTableView::mouseMoveEvent(event);
}

// The base class is not called, so `accepts` alone decides, not the model's own drop rules.
void SftpTable::dragEnterEvent(QDragEnterEvent* event) {
    if (accepts && accepts(*event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void SftpTable::dragMoveEvent(QDragMoveEvent* event) {
    if (accepts && accepts(*event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void SftpTable::dropEvent(QDropEvent* event) {
    if (!accepts || !accepts(*event->mimeData())) {
        event->ignore();
        return;
    }
    if (dropped) dropped(*event->mimeData());
    event->acceptProposedAction();
}

}  // namespace marivelt
