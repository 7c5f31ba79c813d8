/*
 * Keeps a top-aligned column of rows inside a scroll area and swaps in an empty state widget on
 * request. A reload calls clear_rows, then either add_row for the rows or show_empty.
 */
#include "ui/vault/vault_item_list.h"

#include "ui/widgets/empty_state.h"

#include <QVBoxLayout>

namespace marivelt {

VaultItemList::VaultItemList(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    _content = new QWidget(this);
    _column = new QVBoxLayout(_content);
    _column->setContentsMargins(8, 8, 8, 8);
    _column->setSpacing(2);
    _column->setAlignment(Qt::AlignTop);
    setWidget(_content);
}

void VaultItemList::clear_rows() {
    while (QLayoutItem* item = _column->takeAt(0)) {
        // The empty state merely leaves the layout and lives on for reuse. Rows are hidden at once
        // because deleteLater destroys them only when control returns to the event loop.
        if (QWidget* widget = item->widget(); widget && widget != _empty) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void VaultItemList::show_empty() {
    if (!_empty) return;
    _column->addWidget(_empty);
    _empty->show();
}

void VaultItemList::add_row(QWidget* row) {
    if (_empty) _empty->hide();
    _column->addWidget(row);
}

}  // namespace marivelt
