#pragma once

#include "ui/sftp/panes/file_table_model.h"
#include "ui/sftp/panes/local_file_entry.h"

#include <QList>

namespace marivelt {

// The rows of the local pane: "Name", "Size", "Modified".
class LocalFileModel : public FileTableModel {
    Q_OBJECT
public:
    explicit LocalFileModel(QObject* parent = nullptr);

    // Keeps the listing and refills the rows from it.
    void set_entries(QList<LocalFileEntry> entries);
    const LocalFileEntry& entry(int row) const { return _entries[entry_index(row)]; }
    const QList<LocalFileEntry>& entries() const { return _entries; }

protected:
    int entry_count() const override { return static_cast<int>(_entries.size()); }
    bool is_hidden(int entry) const override;
    bool is_folder(int entry) const override;
    QVariant cell(int entry, int column) const override;
    QString name_of(int entry) const override { return _entries[entry].name; }

private:
    QList<LocalFileEntry> _entries;
};

}  // namespace marivelt
