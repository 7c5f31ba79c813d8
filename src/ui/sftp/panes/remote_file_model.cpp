/*
 * Answers the listing model's questions about remote entries from each stored FileEntry;
 * Permissions, column 3, is answered here, while the three columns before it go through
 * listing_cell, as in the local pane.
 */
#include "ui/sftp/panes/remote_file_model.h"

namespace marivelt {

RemoteFileModel::RemoteFileModel(QObject* parent)
    : ListingModel(
          {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"), QStringLiteral("Permissions")},
          parent) {}

bool RemoteFileModel::is_hidden(int entry) const {
    return listed(entry).name.startsWith('.');
}

bool RemoteFileModel::is_folder(int entry) const {
    return listed(entry).is_dir;
}

QVariant RemoteFileModel::cell(int entry, int column) const {
    const FileEntry& file = listed(entry);
    if (column == 3) return file.permissions;
    return listing_cell(column, file.is_dir, file.name, file.size, file.modified);
}

}  // namespace marivelt
