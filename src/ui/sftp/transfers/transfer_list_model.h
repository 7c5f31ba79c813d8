#pragma once

#include "ui/sftp/transfers/transfer_item.h"

#include <QAbstractListModel>
#include <QHash>

#include <functional>
#include <vector>

namespace marivelt {

// The rows of the transfer queue in the order they were added, kept until cleared.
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
    // Changes the row in place and repaints it; false when no row has that id.
    bool update(const QString& id, const std::function<void(TransferItem&)>& change);
    // Removes the rows whose transfer has ended.
    void remove_finished();

private:
    void reindex();

    std::vector<TransferItem> _items;
    QHash<QString, int> _rows;
};

}  // namespace marivelt
