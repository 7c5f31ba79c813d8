#pragma once

#include "ui/vault/snippets/snippet_item.h"

#include <QStyledItemDelegate>

namespace marivelt {

// The one painter of the snippet rows, all of one height. The space between two rows is
// the top of the lower row, so a point in it belongs to the row below.
class SnippetListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int ROW_GAP = 4;
    static constexpr int MARGIN = 8;

    explicit SnippetListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The part of a row's rectangle the snippet is drawn in.
    static QRect content_rect(const QRect& row_rect);

private:
    SnippetItem _item;
};

}  // namespace marivelt
