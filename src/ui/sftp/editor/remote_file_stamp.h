#pragma once

#include "protocols/sftp/sftp_client.h"

#include <optional>

namespace marivelt {

// The size and modification time a remote file had when the editor last read or wrote it,
// so that a save can tell whether someone else changed the file since. Fields the server did
// not report are not compared; the times are whole seconds.
struct RemoteFileStamp {
    std::optional<quint64> size;
    std::optional<quint32> mtime;

    static RemoteFileStamp of(const std::optional<SftpAttributes>& attributes) {
        if (!attributes) return {};
        return {attributes->size, attributes->mtime};
    }
    // A file that is gone counts as changed.
    bool changed_in(const std::optional<SftpAttributes>& now) const {
        if (!now) return true;
        if (size && now->size && *size != *now->size) return true;
        return mtime && now->mtime && *mtime != *now->mtime;
    }
};

}  // namespace marivelt
