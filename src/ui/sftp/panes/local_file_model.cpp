/*
 * Answers the listing model's questions about local entries from each stored LocalFileEntry; a
 * link to a folder counts as a folder both for is_folder and for its cells.
 */
#include "ui/sftp/panes/local_file_model.h"

namespace marivelt {

LocalFileModel::LocalFileModel(QObject* parent)
    : ListingModel({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")}, parent) {}

bool LocalFileModel::is_hidden(int entry) const {
    return listed(entry).is_hidden;
}

bool LocalFileModel::is_folder(int entry) const {
    return listed(entry).shows_as_folder();
}

QVariant LocalFileModel::cell(int entry, int column) const {
    const LocalFileEntry& file = listed(entry);
    return listing_cell(column, file.shows_as_folder(), file.name, file.size, file.modified);
}

}  // namespace marivelt
