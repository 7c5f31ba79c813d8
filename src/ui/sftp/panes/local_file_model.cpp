#include "ui/sftp/panes/local_file_model.h"

namespace marivelt {

LocalFileModel::LocalFileModel(QObject* parent)
    : FileTableModel({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")}, parent) {}

void LocalFileModel::set_entries(QList<LocalFileEntry> entries) {
    _entries = std::move(entries);
    refill();
}

bool LocalFileModel::is_hidden(int entry) const {
    return _entries[entry].is_hidden;
}

bool LocalFileModel::is_folder(int entry) const {
    return _entries[entry].shows_as_folder();
}

QVariant LocalFileModel::cell(int entry, int column) const {
    const LocalFileEntry& file = _entries[entry];
    return listing_cell(column, file.shows_as_folder(), file.name, file.size, file.modified);
}

}  // namespace marivelt
