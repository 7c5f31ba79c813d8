/*
 * Supplies the local pane's table with its cell texts and its hidden and folder flags, each looked
 * up by index into the stored listing.
 */
#include "ui/sftp/local_file_model.h"

#include "protocols/ssh/name_bytes.h"
#include "ui/sftp/sftp_texts.h"

namespace marivelt {

LocalFileModel::LocalFileModel(QObject* parent)
    : FileTableModel({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")}, parent) {}

void LocalFileModel::set_entries(QList<LocalFileEntry> entries) {
    // Stored before refill(), which rebuilds the rows from the listing.
    _entries = std::move(entries);
    refill();
}

bool LocalFileModel::is_hidden(int entry) const {
    return _entries[entry].is_hidden;
}

bool LocalFileModel::is_folder(int entry) const {
    return _entries[entry].is_dir;
}

// `entry` is an unchecked index into the listing, not a visible row.
QVariant LocalFileModel::cell(int entry, int column) const {
    const LocalFileEntry& file = _entries[entry];
    switch (column) {
        case 0:
            return NameBytes::display(file.name);
        case 1:
            // Folders get an empty size cell.
            return file.is_dir ? QString() : SftpTexts::size_text(file.size);
        case 2:
            return SftpTexts::time_text(file.modified);
        default:
            return {};
    }
}

}  // namespace marivelt
