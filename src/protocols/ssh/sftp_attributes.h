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
};

}  // namespace marivelt
