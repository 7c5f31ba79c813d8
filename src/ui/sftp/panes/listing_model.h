#pragma once

#include "ui/sftp/panes/file_table_model.h"

#include <QList>

#include <utility>

namespace marivelt {

// A file pane's rows over a listing of `Entry`s (each with a `name`); a pane's model says
// which entries are hidden or folders and what its cells show.
template <typename Entry>
class ListingModel : public FileTableModel {
public:
    // Keeps the listing and refills the rows from it.
    void set_entries(QList<Entry> entries) {
        _entries = std::move(entries);
        refill();
    }
    const Entry& entry(int row) const { return _entries[entry_index(row)]; }
    const QList<Entry>& entries() const { return _entries; }

protected:
    using FileTableModel::FileTableModel;

    int entry_count() const override { return static_cast<int>(_entries.size()); }
    QString name_of(int entry) const override { return _entries[entry].name; }
    // The listing's `entry`-th entry (an index into the listing, not a row).
    const Entry& listed(int entry) const { return _entries[entry]; }

private:
    QList<Entry> _entries;
};

}  // namespace marivelt
