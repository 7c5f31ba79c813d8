#pragma once

#include "protocols/ssh/byte_queue.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace marivelt {

class SSHChannel;
class SSHTransport;

// The attributes an SFTP server reports for a path; absent fields were not sent.
struct SftpAttributes {
    std::optional<quint64> size;
    std::optional<quint32> uid;
    std::optional<quint32> gid;
    std::optional<quint32> permissions;  // st_mode: file type and permission bits
    std::optional<quint32> atime;
    std::optional<quint32> mtime;
};

// A blocking SFTP version 3 client on its own "sftp" subsystem channel.
//
// It is our own rather than libssh's sftp layer because that layer drives the session
// itself with blocking reads, which cannot pass through the connection's I/O thread;
// here the protocol runs on the caller's thread and only bytes pass through the
// channel. Transfers keep many READ or WRITE requests in flight, as OpenSSH's client
// does. One call at a time; close() may come from another thread and makes a running
// call fail.
class SftpClient {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // Opens the subsystem and negotiates the version; throws IoError when refused.
    explicit SftpClient(std::shared_ptr<SSHTransport> transport);
    ~SftpClient();

    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    void close();

    QString realpath(const QString& path);
    // Entries with the attributes of each entry itself, "." and ".." included.
    std::vector<std::pair<QByteArray, SftpAttributes>> read_dir(const QString& path);
    // Links followed; absent when the path does not exist.
    std::optional<SftpAttributes> stat(const QString& path);
    SftpAttributes lstat(const QString& path);
    void mkdir(const QString& path);
    void rmdir(const QString& path);
    void remove(const QString& path);
    void rename(const QString& old_path, const QString& new_path);
    void chmod(const QString& path, quint32 mode);

    // Throws InvalidArgumentError("File too large (...)") past max_size, whatever size
    // the server reported (a FIFO or /dev/zero reports 0).
    QByteArray read_file(const QString& path, qint64 max_size);
    // Writes a temporary file next to the target and renames it over the target once
    // complete, so a failure never destroys the old contents.
    void write_file(const QString& path, const QByteArray& data);
    void download(const QString& remote_path, const QString& local_path, const Progress& progress);
    void upload(const QString& local_path, const QString& remote_path, const Progress& progress);

private:
    struct Reply {
        quint8 type = 0;
        quint32 id = 0;
        QByteArray body;  // after the id
    };

    quint32 send(quint8 type, const QByteArray& payload);
    Reply receive();
    Reply request(quint8 type, const QByteArray& payload);
    void expect_ok(const Reply& reply, const QString& what);
    QByteArray open(const QString& path, quint32 flags, const QString& what);
    void close_handle(const QByteArray& handle);
    // Runs `body` and closes the handle whatever happened; a failure of the body wins over one of the close.
    void with_open_handle(const QByteArray& handle, const std::function<void()>& body);
    // Writes the blocks `next_block` yields (an empty one ends) into a new temporary file next to `target`
    // with many WRITE requests in flight, then moves it over `target` with the old file's permissions.
    // `acknowledged_so_far` hears the bytes the server has confirmed. On any failure, its own included, the
    // temporary file is removed and the old contents stay.
    void write_replacing(const QString& target, const std::function<QByteArray()>& next_block,
                         const std::function<void(qint64)>& acknowledged_so_far);
    // Reads from offset 0 up to `limit` bytes or the end, keeping many requests in
    // flight; `sink` gets the bytes in order with the count so far.
    void read_all(const QByteArray& handle, quint64 limit, const std::function<void(const QByteArray&, quint64)>& sink,
                  const QString& path);
    // Moves `temporary` over `target`, replacing it.
    void replace(const QString& temporary, const QString& target);
    QString temporary_name(const QString& target) const;

    std::shared_ptr<SSHChannel> _channel;
    ByteQueue _input;
    quint32 _next_id = 1;
    bool _posix_rename = false;
};

}  // namespace marivelt
