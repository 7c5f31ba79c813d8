#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace marivelt {

// One entry of a remote directory listing.
struct FileEntry {
    QString name;
    QString path;  // the listed directory and the name joined with one "/"
    qint64 size = 0;
    bool is_dir = false;
    bool is_link = false;               // a link to a directory is a link, not a directory
    QString permissions;                // "drwxr-xr-x"; empty when the server reports no mode
    std::optional<QDateTime> modified;  // absent when not reported or 0
    QString owner;                      // numeric id as text ("0" for root); empty when not reported
    QString group;
};

}  // namespace marivelt
