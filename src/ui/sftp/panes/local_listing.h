#pragma once

#include "ui/sftp/panes/local_file_entry.h"

#include <QList>
#include <QString>

namespace marivelt {

// Lists local folders the way the SFTP panes show them: a link as what it leads to (a folder
// opens, a file is sent as its target), never followed by a copy into a tree.
class LocalListing {
public:
    // Folders first, then names compared in lower case; empty when the folder cannot be
    // opened; entries whose status cannot be read are left out.
    static QList<LocalFileEntry> list_dir(const QString& folder);
    static bool is_hidden(const QString& name);
    // A link whose target is a folder: copies neither descend into it nor send it as a file.
    static bool is_folder_link(const LocalFileEntry& entry);
    // The folder joined with one name.
    static QString join(const QString& folder, const QString& name);
};

}  // namespace marivelt
