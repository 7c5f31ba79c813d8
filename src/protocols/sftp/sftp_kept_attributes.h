#pragma once

#include "protocols/sftp/sftp_attributes.h"

#include <QByteArray>

#include <optional>

namespace marivelt {

// The FSETSTAT requests that give a replacement's temporary the file it replaces's owner, group
// and mode. Owner, group and the plain mode bits go before any data, so the contents are never
// more open than the old file's (the server applies the mode, then the owner); writing and a
// change of owner clear set-user-id and set-group-id, so those go after the last write.
class SftpKeptAttributes {
public:
    SftpKeptAttributes() = delete;

    // The payload of the request before the data; absent when the old file told nothing to keep.
    static std::optional<QByteArray> before_data(const QByteArray& handle, const SftpAttributes& existing);
    // The payload of the request after the last write; absent when the old mode has no special bits.
    static std::optional<QByteArray> after_data(const QByteArray& handle, const SftpAttributes& existing);
};

}  // namespace marivelt
