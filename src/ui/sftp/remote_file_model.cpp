/*
 * Answers the table's questions about a remote listing: a new listing replaces the stored one and
 * the rows are rebuilt from it at once, so both stay in step.
 */
#include "ui/sftp/remote_file_model.h"

#include "protocols/ssh/name_bytes.h"
#include "ui/sftp/sftp_texts.h"

namespace marivelt {

RemoteFileModel::RemoteFileModel(QObject* parent)
    : FileTableModel(
          {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"), QStringLiteral("Permissions")},
          parent) {}

void RemoteFileModel::set_entries(QList<FileEntry> entries) {
    _entries = std::move(entries);
    refill();
}

bool RemoteFileModel::is_hidden(int entry) const {
    return _entries[entry].name.startsWith('.');
}

bool RemoteFileModel::is_folder(int entry) const {
    return _entries[entry].is_dir;
}

// `entry` is an index into the stored listing, not a visible row. Folders leave the size cell
// empty, and a column past 3 gives an invalid QVariant.
QVariant RemoteFileModel::cell(int entry, int column) const {
    const FileEntry& file = _entries[entry];
    switch (column) {
        case 0:
            return NameBytes::display(file.name);
        case 1:
            return file.is_dir ? QString() : SftpTexts::size_text(file.size);
        case 2:
            return SftpTexts::time_text(file.modified);
        case 3:
            return file.permissions;
        default:
            return {};
    }
}

}  // namespace marivelt
