#pragma once

#include "protocols/ssh/byte_queue.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace marivelt {

class SSHChannel;
class SSHTransport;

// One SFTP reply packet.
struct SftpReply {
    quint8 type = 0;
    quint32 id = 0;
    QByteArray body;  // after the id
};

// The request/reply layer of an SFTP session: frames requests on the "sftp" subsystem channel,
// numbers them and hands each reply to the request it answers, so a caller may keep many in
// flight. close() may come from another thread and makes a waiting call fail.
class SftpRequestChannel {
public:
    // Opens the subsystem and negotiates version 3; throws IoError when refused.
    explicit SftpRequestChannel(std::shared_ptr<SSHTransport> transport);

    SftpRequestChannel(const SftpRequestChannel&) = delete;
    SftpRequestChannel& operator=(const SftpRequestChannel&) = delete;

    void close();
    // The channel has ended: closed here, by the server or by the connection.
    bool is_closed() const;
    // The server offered "posix-rename@openssh.com", which replaces an existing target.
    bool has_posix_rename() const { return _posix_rename; }
    // The FXP_EXTENDED payload that moves `from` over `to` by that extension.
    static QByteArray posix_rename(const QString& from, const QString& to);

    quint32 send(quint8 type, const QByteArray& payload);
    // Sends a request whose reply is kept until reply_to() asks for it, whatever is awaited meanwhile.
    quint32 send_ahead(quint8 type, const QByteArray& payload);
    // The next reply that someone still waits for.
    SftpReply next_reply();
    // The reply to request `id`, which may have come early while another was awaited.
    SftpReply reply_to(quint32 id);
    // As reply_to(), but when no reply has come within `bound` the channel is closed, so that nothing
    // waits on a server stuck in the request, and IoError says "<what>: the server did not answer
    // within N s".
    SftpReply reply_within(quint32 id, std::chrono::milliseconds bound, const QString& what);
    // The reply to a request sent ahead when it has come, without waiting.
    std::optional<SftpReply> take_arrived(quint32 id);
    // Waits for the next reply and keeps it for reply_to() or take_arrived(), unless it is forgotten.
    void receive_one();
    // The reply to `id` will be dropped when it comes.
    void forget(quint32 id);
    SftpReply request(quint8 type, const QByteArray& payload);

    static void expect_ok(const SftpReply& reply, const QString& what);
    QByteArray open(const QString& path, quint32 flags, const QString& what);
    // The handle an OPEN answered, waiting for it at most `bound` as reply_within() does.
    QByteArray opened_within(quint32 opening, std::chrono::milliseconds bound, const QString& what);
    void close_handle(const QByteArray& handle);
    // Closes a handle without waiting for the answer.
    void close_detached(const QByteArray& handle);

private:
    struct DeadlinePassed {};

    SftpReply receive();

    std::shared_ptr<SSHChannel> _channel;
    ByteQueue _input;
    quint32 _next_id = 1;
    std::set<quint32> _forgotten;
    std::set<quint32> _kept;
    std::map<quint32, SftpReply> _early;
    bool _posix_rename = false;
    std::optional<std::chrono::steady_clock::time_point> _deadline;  // of the reply_within() under way
};

}  // namespace marivelt
