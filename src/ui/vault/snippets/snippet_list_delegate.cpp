#include "ui/vault/snippets/snippet_list_delegate.h"

#include "ui/vault/snippets/snippet_list_model.h"

#include <QPainter>

namespace marivelt {

SnippetListDelegate::SnippetListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QRect SnippetListDelegate::content_rect(const QRect& row_rect) {
    return row_rect.adjusted(MARGIN, ROW_GAP, -MARGIN, 0);
}

void SnippetListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const SnippetListModel*>(index.model());
    if (!model || index.row() >= model->rowCount()) return;
    const bool drop_target = model->drop_highlight() == index.row();
    // While a drag runs only the target row is tinted. The view marks its current row with
    // State_HasFocus while it has the focus: shown as hovered, so the keyboard's place is seen.
    const bool hovered = model->drop_highlight() < 0 && (option.state.testFlag(QStyle::State_MouseOver) ||
                                                         option.state.testFlag(QStyle::State_HasFocus));
    _item.paint(*painter, content_rect(option.rect), model->snippet(index.row()), {hovered, drop_target});
}

QSize SnippetListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return {option.rect.width(), SnippetItem::HEIGHT + ROW_GAP};
}

}  // namespace marivelt
