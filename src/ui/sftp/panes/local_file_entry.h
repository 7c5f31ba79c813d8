#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace marivelt {

// One entry of a local directory listing.
struct LocalFileEntry {
    QString name;
    QString path;                       // the listed folder joined with the name
    qint64 size = 0;                    // a link's target's size; 0 for a folder
    bool is_dir = false;                // a link is never a folder (see links_to_folder)
    std::optional<QDateTime> modified;  // absent when the status gives 0
    bool is_hidden = false;
    // A socket, FIFO or device node: listed as a file, never transferred (a FIFO would block a transfer for ever).
    bool is_special = false;
    bool is_link = false;  // the entry itself is a link, whatever it points to
    // A link whose target is a folder: it lists and opens as that folder, but copies never
    // descend into it (a link may lead back up its own tree).
    bool links_to_folder = false;

    // Listed and opened as a folder.
    bool shows_as_folder() const { return is_dir || links_to_folder; }
};

}  // namespace marivelt
