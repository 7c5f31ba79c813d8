#include "ui/sftp/panes/sftp_table.h"

#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>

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
    for (int column = 1; column < columns - 1; ++column) {
        horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    horizontalHeader()->setStretchLastSection(true);
}

QList<int> SftpTable::selected_rows() const {
    QList<int> rows;
    std::set<int> seen;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        if (seen.insert(index.row()).second) rows << index.row();
    }
    return rows;
}

void SftpTable::mousePressEvent(QMouseEvent* event) {
    emit pressed();
    if (event->button() == Qt::LeftButton) _press_position = event->position().toPoint();
    QTableView::mousePressEvent(event);
}

void SftpTable::mouseMoveEvent(QMouseEvent* event) {
    if (_press_position && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *_press_position).manhattanLength() > 10) {
        _press_position.reset();
        // The data is complete before exec: a listing may refill the model during the drag.
        QMimeData* data = drag_data ? drag_data() : nullptr;
        if (!data) return;
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
        return;
    }
    QTableView::mouseMoveEvent(event);
}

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
