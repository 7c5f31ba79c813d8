#pragma once

#include <QtGlobal>

#include <optional>

namespace marivelt {

// The attributes an SFTP server reports for a path; absent fields were not sent.
struct SftpAttributes {
    std::optional<quint64> size;
    std::optional<quint32> uid;
    std::optional<quint32> gid;
    std::optional<quint32> permissions;  // st_mode: file type and permission bits
    std::optional<quint32> atime;
    std::optional<quint32> mtime;

    // What the type bits of the mode say; a server that sends no mode is taken to list files.
    bool is_regular_file() const { return !permissions || (*permissions & 0170000) == 0100000; }
    bool is_link() const { return permissions && (*permissions & 0170000) == 0120000; }
};

}  // namespace marivelt
