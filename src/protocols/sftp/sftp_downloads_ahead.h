#pragma once

#include "protocols/sftp/sftp_read_checks.h"
#include "protocols/sftp/sftp_request_channel.h"

#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace marivelt {

// The status requests and opens of the queue's next downloads, sent while the one before runs so
// that their round trips overlap it. A status is trusted only for the checks' status lifetime: an
// older one is asked again before anything is opened on it, and one found stale at the file's
// turn is dropped, as the file may have become a FIFO since, whose open would block the server.
// Only what a fresh status showed as a regular file is opened, and the handle's own status is
// asked as soon as the handle is there. Used by one thread at a time.
class SftpDownloadsAhead {
public:
    // What was sent for one download.
    struct Sent {
        quint32 looking = 0;                          // its STAT
        std::chrono::steady_clock::time_point asked;  // when that was sent
        std::optional<SftpReply> looked;              // the answer, once taken
        bool refused = false;                         // the answer was no regular file: nothing is opened
        quint32 opening = 0;                          // its OPEN
        std::optional<SftpReply> opened;              // the answer, once taken
        quint32 checking = 0;                         // the FSTAT of the handle it gave
    };

    SftpDownloadsAhead(SftpRequestChannel& requests, const SftpReadChecks& checks);

    SftpDownloadsAhead(const SftpDownloadsAhead&) = delete;
    SftpDownloadsAhead& operator=(const SftpDownloadsAhead&) = delete;

    // Sends what the listed downloads lack, in order; what was sent for a path no longer listed is dropped.
    void expect(const std::vector<QString>& remote_paths);
    // What was sent for `path`, while its status is fresh; a stale one is dropped.
    std::optional<Sent> take(const QString& path);
    // Closes the handle an open sent ahead may have given, without waiting for the close.
    void drop(const Sent& entry);

private:
    void ask(const QString& path, Sent& entry);
    bool is_fresh(const Sent& entry) const;

    SftpRequestChannel& _requests;
    const SftpReadChecks& _checks;
    std::map<QString, Sent> _sent;  // by remote path
};

}  // namespace marivelt
