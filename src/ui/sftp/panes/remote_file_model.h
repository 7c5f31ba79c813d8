#pragma once

#include "protocols/sftp/file_entry.h"
#include "ui/sftp/panes/file_table_model.h"

#include <QList>

namespace marivelt {

// The rows of the remote pane: "Name", "Size", "Modified", "Permissions"; dot-named entries
// are the hidden ones.
class RemoteFileModel : public FileTableModel {
    Q_OBJECT
public:
    explicit RemoteFileModel(QObject* parent = nullptr);

    // Keeps the listing and refills the rows from it.
    void set_entries(QList<FileEntry> entries);
    const FileEntry& entry(int row) const { return _entries[entry_index(row)]; }
    const QList<FileEntry>& entries() const { return _entries; }

protected:
    int entry_count() const override { return static_cast<int>(_entries.size()); }
    bool is_hidden(int entry) const override;
    bool is_folder(int entry) const override;
    QVariant cell(int entry, int column) const override;
    QString name_of(int entry) const override { return _entries[entry].name; }

private:
    QList<FileEntry> _entries;
};

}  // namespace marivelt
