/*
 * Feeds a list view from items stored in the order they were added, while a separate order maps
 * each stored slot to the row it is shown at. A change of state leaves the item in its slot and
 * moves only its place in that order, so the id lookup stays good until ended rows are removed.
 * The view is told around each insertion, move and reset.
 */
#include "ui/sftp/transfers/transfer_list_model.h"

#include <algorithm>

namespace marivelt {

TransferListModel::TransferListModel(QObject* parent) : QAbstractListModel(parent) {}

int TransferListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : _order.size();
}

QVariant TransferListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TransferItem& item = at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return item.name;
        case Qt::ToolTipRole: {
            QString route = item.upload ? item.local_path + QStringLiteral(" → ") + item.remote_path
                                        : item.remote_path + QStringLiteral(" → ") + item.local_path;
            return item.failure.isEmpty() ? route : route + '\n' + item.failure;
        }
        default:
            return {};
    }
}

void TransferListModel::append(TransferItem item) {
    const int part = item.rank();
    const int row = _order.row_of_next(part);
    beginInsertRows({}, row, row);
    // The size before the push is the new item's slot, the one number by which _items, _slots and
    // _order agree.
    _slots.insert(item.id, _items.size());
    _items.push_back(std::move(item));
    _order.add(part);
    endInsertRows();
}

const TransferItem* TransferListModel::find(const QString& id) const {
    const auto found = _slots.constFind(id);
    return found == _slots.cend() ? nullptr : &_items[*found];
}

bool TransferListModel::update(const QString& id, const std::function<void(TransferItem&)>& change) {
    const auto found = _slots.constFind(id);
    if (found == _slots.cend()) return false;
    const std::size_t slot = *found;
    TransferItem& item = _items[slot];
    const int row = _order.row_of(slot);
    // The change must leave the id alone, since _slots finds the row by it.
    change(item);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
    const int part = item.rank();
    if (part == _order.part_of(slot)) return true;
    // Qt refuses to move a row onto itself, so then only the part changes. From row 1 to 3 the
    // destination given is 4; from 3 to 1 it is 1.
    const int target = _order.row_after_move(slot, part);
    if (target == row) {
        _order.move(slot, part);
        return true;
    }
    // The destination counts rows as they are before the move.
    beginMoveRows({}, row, row, {}, target > row ? target + 1 : target);
    _order.move(slot, part);
    endMoveRows();
    return true;
}

void TransferListModel::remove_finished() {
    if (std::none_of(_items.begin(), _items.end(), [](const TransferItem& item) { return item.is_finished(); })) return;
    beginResetModel();
    std::erase_if(_items, [](const TransferItem& item) { return item.is_finished(); });
    // Erasing shifts the slots of the rows that stay, so the lookup and the order are both built
    // anew.
    _slots.clear();
    std::vector<std::uint8_t> parts;
    parts.reserve(_items.size());
    for (std::size_t slot = 0; slot < _items.size(); ++slot) {
        _slots.insert(_items[slot].id, slot);
        parts.push_back(static_cast<std::uint8_t>(_items[slot].rank()));
    }
    _order.reset(parts);
    endResetModel();
}

}  // namespace marivelt
