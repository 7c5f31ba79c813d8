#pragma once

#include "ui/sftp/local_file_entry.h"

#include <QAbstractTableModel>
#include <QList>

namespace marivelt {

// The rows of the local pane: "Name", "Size", "Modified", in the listing's
// order, hidden entries left out unless hidden entries are shown.
class LocalFileModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit LocalFileModel(QObject* parent = nullptr);

    // Keeps the listing and refills the rows from it.
    void set_entries(QList<LocalFileEntry> entries);
    void set_show_hidden(bool show);
    const LocalFileEntry& entry(int row) const { return _entries[_visible[row]]; }
    const QList<LocalFileEntry>& entries() const { return _entries; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void refill();

    QList<LocalFileEntry> _entries;
    QList<int> _visible;  // indexes into _entries
    bool _show_hidden = false;
};

}  // namespace marivelt
