#pragma once

#include "ui/sftp/transfers/transfer_item.h"
#include "ui/sftp/transfers/transfer_row_order.h"

#include <QAbstractListModel>
#include <QHash>

#include <functional>
#include <vector>

namespace marivelt {

// The rows of the transfer queue, kept until cleared: the running ones first, then those waiting, then
// those that ended, each in the order they were added. A change of state moves one row at a cost that
// does not grow with the queue.
class TransferListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ItemRole = Qt::UserRole + 1 };

    explicit TransferListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void append(TransferItem item);
    // Null when no row has that id.
    const TransferItem* find(const QString& id) const;
    const TransferItem& at(int row) const { return _items[_order.slot_at(row)]; }
    // Changes the row and repaints it, moving it to its place when its state changed; false when no row has
    // that id.
    bool update(const QString& id, const std::function<void(TransferItem&)>& change);
    // Removes the rows whose transfer has ended.
    void remove_finished();

private:
    // Rows by when they were added (their slot in `_order`).
    std::vector<TransferItem> _items;
    QHash<QString, std::size_t> _slots;
    TransferRowOrder _order;
};

}  // namespace marivelt
