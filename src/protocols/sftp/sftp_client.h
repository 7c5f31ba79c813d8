#pragma once

#include "protocols/sftp/queued_upload.h"
#include "protocols/sftp/sftp_attributes.h"
#include "protocols/sftp/sftp_downloads_ahead.h"
#include "protocols/sftp/sftp_pipelined_transfer.h"
#include "protocols/sftp/sftp_read_checks.h"
#include "protocols/sftp/sftp_request_channel.h"
#include "protocols/sftp/sftp_uploads_ahead.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace marivelt {

class LocalReplacements;
class SSHTransport;

// A blocking SFTP version 3 client on its own "sftp" subsystem channel.
//
// It is our own rather than libssh's sftp layer because that layer drives the session
// itself with blocking reads, which cannot pass through the connection's I/O thread;
// here the protocol runs on the caller's thread and only bytes pass through the
// channel. Transfers keep many READ or WRITE requests in flight, so a round trip does
// not stall them. One call at a time; close() may come from another thread and makes a running
// call fail.
class SftpClient {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // Opens the subsystem and negotiates the version; throws IoError when refused.
    explicit SftpClient(std::shared_ptr<SSHTransport> transport, SftpReadChecks checks = {});
    ~SftpClient();

    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    void close();
    // The channel has ended: closed here, by the server, or after an open that was not answered.
    bool is_closed() const { return _requests.is_closed(); }
    // The temporaries that failed replacements could not remove, their channel being closed.
    QStringList abandoned_temporaries() const;

    QString realpath(const QString& path);
    // Entries with the attributes of each entry itself, "." and ".." included.
    std::vector<std::pair<QByteArray, SftpAttributes>> read_dir(const QString& path);
    // Links followed; absent when the path does not exist.
    std::optional<SftpAttributes> stat(const QString& path);
    SftpAttributes lstat(const QString& path);
    void mkdir(const QString& path);
    void rmdir(const QString& path);
    void remove(const QString& path);
    // Refused by SFTP version 3 servers when `new_path` exists.
    void rename(const QString& old_path, const QString& new_path);
    // Moves `old_path` over whatever `new_path` names, in one step (posix-rename); where the server
    // does not offer that, fails saying the name is taken, and nothing is moved.
    void rename_over(const QString& old_path, const QString& new_path);
    // The server offered posix-rename, so rename_over() can replace an existing name.
    bool renames_over() const { return _requests.has_posix_rename(); }
    void chmod(const QString& path, quint32 mode);

    // Throws InvalidArgumentError("File too large (...)") past max_size, whatever size
    // the server reported (files of /proc report 0), and InvalidArgumentError before
    // opening anything that is not a regular file once links are followed; as download() does,
    // it reads nothing before the opened handle says regular file and bounds the open's wait.
    QByteArray read_file(const QString& path, qint64 max_size);
    // Replaces the file at `path` as upload() does.
    void write_file(const QString& path, const QByteArray& data);
    // Writes the remote regular file into `local_path` through a local temporary, so a failure
    // or a throwing `progress` leaves the old local file. Local refusals are LocalFileError.
    // With a batch, a file that replaces one is left to it to sync and move in place. Only a path
    // the server has shown as a regular file within the status lifetime is opened, and nothing is
    // read before the opened handle's own status says regular file too; an open not answered in
    // time, or a file read far past the size it had when opened, ends the download.
    void download(const QString& remote_path, const QString& local_path, const Progress& progress,
                  LocalReplacements* batch = nullptr);
    // Sends ahead the status requests of the files the next downloads will read and, for those the
    // server has answered as regular files, their opens, so that these round trips overlap the
    // current file's; what was sent is kept, what is no longer listed is dropped.
    void open_ahead(const std::vector<QString>& remote_paths);
    // Writes a local regular file to `remote_path`. The new contents go into a temporary next to
    // the target, which takes the old file's owner, group and mode and is then renamed over it, so
    // a failure or a throwing `progress` leaves the old contents; a link is followed to the file it
    // names. Where the folder refuses a new file, the old owner cannot be kept or the server will
    // not move the temporary over the target (renames denied, no posix-rename and an existing
    // name), the file is written in place instead, created when new; the old file is never
    // removed ahead of that.
    // `committing` runs just before the rename that replaces the old file and may throw to stop there.
    void upload(const QString& local_path, const QString& remote_path, const Progress& progress,
                const std::function<void()>& committing = nullptr);
    // Sends ahead the queue's small uploads, the one upload_queued() will be asked for next first,
    // so that many files are under way at once; one sent before and no longer listed is stopped.
    void send_uploads_ahead(const std::vector<QueuedUpload>& uploads);
    // As upload(), finishing what send_uploads_ahead() started for it.
    void upload_queued(const QueuedUpload& queued, const Progress& progress);

private:
    // Up to `length` bytes of what is written from `offset`; empty at the end.
    using BlockReader = SftpPipelinedTransfer::BlockReader;

    // Runs `body` and closes the handle whatever happened; a failure of the body wins over one of the close.
    void with_open_handle(const QByteArray& handle, const std::function<void()>& body);
    // Closes (when still open) and removes a temporary file, ignoring failures.
    void discard(const std::optional<QByteArray>& handle, const QString& temporary);
    // See upload(). `acknowledged_so_far` hears the bytes the server has confirmed; it may throw to cancel.
    void write_replacing(const QString& target, const BlockReader& read_block,
                         const std::function<void(qint64)>& acknowledged_so_far,
                         const std::function<void()>& committing = nullptr);
    // Fills the open temporary and moves it over `destination`, with the old file's owner, group
    // and mode when there is one. Throws OwnerRefused when they cannot be given to it.
    void replace_through(const QByteArray& handle, const QString& temporary, const QString& destination,
                         const std::optional<SftpAttributes>& existing, const BlockReader& read_block,
                         const std::function<void(qint64)>& acknowledged_so_far,
                         const std::function<void()>& committing);
    void write_in_place(const QString& path, bool create, const BlockReader& read_block,
                        const std::function<void(qint64)>& acknowledged_so_far);
    static QByteArray stat_request(const QString& path);
    // The attributes a STAT answered; absent when the path does not exist.
    static std::optional<SftpAttributes> stat_result(const SftpReply& reply, const QString& path);
    // The handle of `path` opened for reading: the answer to the open sent ahead, or a new open.
    QByteArray opened_for_reading(const QString& path, const std::optional<SftpDownloadsAhead::Sent>& ahead);
    // The handle's own status, which must say regular file; `checking` is an FSTAT already sent.
    // Closes the handle and throws otherwise.
    SftpAttributes checked_for_reading(const QByteArray& handle, const QString& path, quint32 checking,
                                       const SftpAttributes& looked, const QString& what);

    SftpRequestChannel _requests;
    SftpPipelinedTransfer _transfer{_requests};
    SftpUploadsAhead _ahead{_requests};
    QStringList _abandoned;
    SftpReadChecks _checks;
    SftpDownloadsAhead _downloads_ahead{_requests, _checks};
};

}  // namespace marivelt
