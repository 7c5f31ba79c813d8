#include "ui/sftp/transfers/transfer_list_model.h"

#include <algorithm>

namespace marivelt {

TransferListModel::TransferListModel(QObject* parent) : QAbstractListModel(parent) {}

int TransferListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_items.size());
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
    const int row = rowCount();
    item.order = _added++;
    beginInsertRows({}, row, row);
    _rows.insert(item.id, row);
    _items.push_back(std::move(item));
    endInsertRows();
    place(row);
}

const TransferItem* TransferListModel::find(const QString& id) const {
    const auto found = _rows.constFind(id);
    return found == _rows.cend() ? nullptr : &_items[static_cast<size_t>(*found)];
}

bool TransferListModel::update(const QString& id, const std::function<void(TransferItem&)>& change) {
    const auto found = _rows.constFind(id);
    if (found == _rows.cend()) return false;
    const int row = *found;
    const int rank = _items[static_cast<size_t>(row)].rank();
    change(_items[static_cast<size_t>(row)]);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
    if (_items[static_cast<size_t>(row)].rank() != rank) place(row);
    return true;
}

void TransferListModel::place(int row) {
    const auto before = [](const TransferItem& a, const TransferItem& b) {
        return a.rank() != b.rank() ? a.rank() < b.rank() : a.order < b.order;
    };
    const TransferItem& moving = _items[static_cast<size_t>(row)];
    int target = 0;
    for (int other = 0; other < rowCount(); ++other) {
        if (other != row && before(_items[static_cast<size_t>(other)], moving)) ++target;
    }
    if (target == row) return;
    // The destination counts rows as they are before the move.
    beginMoveRows({}, row, row, {}, target > row ? target + 1 : target);
    const auto first = _items.begin();
    if (target > row) {
        std::rotate(first + row, first + row + 1, first + target + 1);
    } else {
        std::rotate(first + target, first + row, first + row + 1);
    }
    reindex();
    endMoveRows();
}

void TransferListModel::remove_finished() {
    if (std::none_of(_items.begin(), _items.end(), [](const TransferItem& item) { return item.is_finished(); })) return;
    beginResetModel();
    std::erase_if(_items, [](const TransferItem& item) { return item.is_finished(); });
    reindex();
    endResetModel();
}

void TransferListModel::reindex() {
    _rows.clear();
    for (size_t row = 0; row < _items.size(); ++row) _rows.insert(_items[row].id, static_cast<int>(row));
}

}  // namespace marivelt
