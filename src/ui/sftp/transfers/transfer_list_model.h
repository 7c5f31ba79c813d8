#pragma once

#include "ui/sftp/transfers/transfer_item.h"

#include <QAbstractListModel>
#include <QHash>

#include <functional>
#include <vector>

namespace marivelt {

// The rows of the transfer queue, kept until cleared: the running ones first, then those waiting, then
// those that ended, each in the order they were added.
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
    const TransferItem& at(int row) const { return _items[static_cast<size_t>(row)]; }
    // Changes the row and repaints it, moving it to its place when its state changed; false when no row has
    // that id.
    bool update(const QString& id, const std::function<void(TransferItem&)>& change);
    // Removes the rows whose transfer has ended.
    void remove_finished();

private:
    void reindex();
    // Moves the row where its rank and age put it.
    void place(int row);

    std::vector<TransferItem> _items;
    QHash<QString, int> _rows;
    std::uint64_t _added = 0;
};

}  // namespace marivelt
