#pragma once

#include "ui/vault/hosts/group_section.h"
#include "ui/vault/hosts/host_list_item.h"

#include <QStyledItemDelegate>

namespace marivelt {

// The one painter of the host list's rows, handing each kind of row to its drawing.
class HostListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int ROW_GAP = 2;

    explicit HostListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The part of a row's rectangle its drawing takes (rows of a group are indented).
    static QRect content_rect(const QRect& row_rect, const QModelIndex& index);

private:
    HostListItem _host_item;
    GroupSection _group_section;
};

}  // namespace marivelt
