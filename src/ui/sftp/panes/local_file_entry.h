#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace marivelt {

// One entry of a local directory listing.
struct LocalFileEntry {
    QString name;
    QString path;                       // the listed folder joined with the name
    qint64 size = 0;                    // a link's own size; 0 for a folder
    bool is_dir = false;                // a link is never a folder
    std::optional<QDateTime> modified;  // absent when the status gives 0
    bool is_hidden = false;
    // A socket, FIFO or device node: listed as a file, never transferred (a FIFO would block a transfer for ever).
    bool is_special = false;
    bool is_link = false;  // the entry itself is a link, whatever it points to
};

}  // namespace marivelt
