#pragma once

#include "protocols/ssh/file_entry.h"

#include <QAbstractTableModel>
#include <QList>

namespace marivelt {

// The rows of the remote pane: "Name", "Size", "Modified", "Permissions", in the listing's
// order, dot-named entries left out unless hidden entries are shown.
class RemoteFileModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RemoteFileModel(QObject* parent = nullptr);

    // Keeps the listing and refills the rows from it.
    void set_entries(QList<FileEntry> entries);
    void set_show_hidden(bool show);
    const FileEntry& entry(int row) const { return _entries[_visible[row]]; }
    const QList<FileEntry>& entries() const { return _entries; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void refill();

    QList<FileEntry> _entries;
    QList<int> _visible;  // indexes into _entries
    bool _show_hidden = false;
};

}  // namespace marivelt
