/*
 * Draws and measures the rows of the host list. For each row the delegate asks HostListModel for
 * the kind and data, then hands the drawing to GroupSection or HostListItem. Rows that belong to a
 * group also get its colour bar, except the header. sizeHint adds ROW_GAP to a row's height and
 * content_rect takes it off again, so the two have to change together.
 */
#include "ui/vault/hosts/host_list_delegate.h"

#include "ui/vault/hosts/host_list_model.h"

#include <QPainter>

namespace marivelt {

namespace {

// Null when the view shows some other model, a proxy included; callers check for it.
const HostListModel* model_of(const QModelIndex& index) {
    return qobject_cast<const HostListModel*>(index.model());
}

}  // namespace

HostListDelegate::HostListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// HostListView also calls this to find a header's menu button, so painting and hit testing share
// one rectangle. A host row 78 high gives a rectangle 76 high, which is HostListItem::HEIGHT.
QRect HostListDelegate::content_rect(const QRect& row_rect, const QModelIndex& index) {
    const HostListModel* model = model_of(index);
    if (!model) return row_rect;
    const int row = index.row();
    const int indent =
        model->group(row) && model->kind(row) != HostListModel::Kind::GROUP_HEADER ? GroupSection::ROW_INDENT : 0;
    return row_rect.adjusted(indent, 0, 0, -ROW_GAP);
}

void HostListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const HostListModel* model = model_of(index);
    if (!model) return;
    const int row = index.row();
    // The view marks its current row with State_HasFocus while it has the focus: shown as hovered,
    // so the keyboard's place is seen.
    const bool hovered =
        option.state.testFlag(QStyle::State_MouseOver) || option.state.testFlag(QStyle::State_HasFocus);
    const bool drop_target = model->drop_highlight() == row;
    const QRect rect = content_rect(option.rect, index);
    const HostListGroup* group = model->group(row);
    switch (model->kind(row)) {
        case HostListModel::Kind::GROUP_HEADER:
            // The group is not null here or for an empty group: flatten gives both kinds a group
            // index.
            _group_section.paint_header(*painter, rect, *group, model->is_collapsed(group->id), hovered, drop_target);
            break;
        case HostListModel::Kind::EMPTY_GROUP:
            _group_section.paint_empty(*painter, option.rect.adjusted(0, 0, 0, -ROW_GAP));
            GroupSection::paint_color_bar(*painter, option.rect, *group);
            break;
        case HostListModel::Kind::HOST: {
            const HostRow& host = model->host(row);
            _host_item.paint(*painter, rect, host, *model, {hovered, drop_target, model->is_connected(host.id)});
            // The bar is handed the full row, neither indented nor shortened by the gap.
            if (group) GroupSection::paint_color_bar(*painter, option.rect, *group);
            break;
        }
    }
}

QSize HostListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const HostListModel* model = model_of(index);
    const int width = option.rect.width();
    if (!model) return {width, HostListItem::HEIGHT};
    switch (model->kind(index.row())) {
        case HostListModel::Kind::GROUP_HEADER:
            return {width, GroupSection::HEADER_HEIGHT + ROW_GAP};
        case HostListModel::Kind::EMPTY_GROUP:
            return {width, GroupSection::EMPTY_HEIGHT + ROW_GAP};
        case HostListModel::Kind::HOST:
            break;
    }
    return {width, HostListItem::HEIGHT + ROW_GAP};
}

}  // namespace marivelt
