/*
 * Speaks the packet layer of SFTP over one SSH channel: it frames requests, numbers them and sorts
 * the replies by id. Requests leave through send(), and packets come in through receive(), which
 * cuts them out of _input. next_reply(), reply_to() and receive_one() then route a reply by shared
 * tables of ids: _forgotten drops it, _kept marks one to be stored whatever is awaited, and _early
 * holds those that came before they were asked for. The constructor must finish its version
 * exchange before a request is sent.
 */
#include "protocols/sftp/sftp_request_channel.h"

#include "protocols/sftp/name_bytes.h"
#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/sftp_message_reader.h"
#include "protocols/sftp/sftp_message_writer.h"
#include "protocols/sftp/sftp_packet_codes.h"
#include "protocols/sftp/sftp_status.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_transport.h"
#include "utils/errors.h"

#include <QtEndian>

#include <algorithm>
#include <chrono>

namespace marivelt {

namespace {

// Bounds each wait for more bytes, not a whole reply: a reply that trickles in starts a new five
// minutes with every part.
constexpr auto sftp_request_reply_timeout = std::chrono::minutes(5);
// A length past this is a broken or hostile peer, not a reply to buffer.
constexpr qint64 sftp_request_max_packet = 512 * 1024;
constexpr const char* sftp_posix_rename_extension = "posix-rename@openssh.com";

}  // namespace

SftpRequestChannel::SftpRequestChannel(std::shared_ptr<SSHTransport> transport) {
    if (!transport) throw StateError("SFTP not connected");
    _channel = transport->open_session_channel();
    _channel->request_subsystem("sftp");
    // The length 5 counts the type byte and the four-byte version. This packet carries no id, so
    // send(), which would insert one, cannot be used for it.
    _channel->write_all(SftpMessageWriter().u32(5).u8(FXP_INIT).u32(3).bytes());
    const SftpReply version = receive();
    if (version.type != FXP_VERSION) throw SftpError(SftpError::bad_message, "The server does not speak SFTP");
    // The version reply has no id: the "id" read is the version; extensions follow.
    SftpMessageReader reader(version.body);
    // Extensions come as pairs of name and data; the data must be read too, or the next name would
    // be taken from the wrong place.
    while (!reader.at_end()) {
        const QByteArray name = reader.string();
        reader.string();
        if (name == sftp_posix_rename_extension) _posix_rename = true;
    }
}

QByteArray SftpRequestChannel::posix_rename(const QString& from, const QString& to) {
    return SftpMessageWriter().string(sftp_posix_rename_extension).path(from).path(to).bytes();
}

void SftpRequestChannel::close() {
    if (_channel) _channel->close();
}

bool SftpRequestChannel::is_closed() const {
    return !_channel || _channel->is_closed();
}

// Ids start at 1, which leaves 0 free to mean no request. The length field counts type and id
// besides the payload: 20 payload bytes give a length of 25 and 29 bytes on the wire.
quint32 SftpRequestChannel::send(quint8 type, const QByteArray& payload) {
    const quint32 id = _next_id++;
    SftpMessageWriter packet;
    packet.u32(static_cast<quint32>(payload.size() + 5)).u8(type).u32(id);
    QByteArray bytes = packet.bytes();
    bytes.append(payload);
    _channel->write_all(bytes);
    return id;
}

quint32 SftpRequestChannel::send_ahead(quint8 type, const QByteArray& payload) {
    const quint32 id = send(type, payload);
    _kept.insert(id);
    return id;
}

SftpReply SftpRequestChannel::receive() {
    // Reads until _input holds `length` bytes. What arrives beyond the packet stays there for the
    // next call.
    auto fill = [this](qint64 length) {
        while (_input.size() < length) {
            std::chrono::milliseconds wait = sftp_request_reply_timeout;
            bool until_deadline = false;
            if (_deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *_deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) throw DeadlinePassed{};
                until_deadline = left < wait;
                wait = std::min(wait, left);
            }
            QByteArray part;
            try {
                part = _channel->read(1 << 20, wait);
            } catch (const IoError&) {
                // The wait ran out, not the channel.
                if (until_deadline && !_channel->is_closed()) throw DeadlinePassed{};
                throw;
            }
            if (part.isEmpty()) throw IoError("The SFTP server closed the session");
            _input.append(part);
        }
    };
    fill(4);
    const quint32 length = qFromBigEndian<quint32>(_input.data());
    // Type and id alone take 5 bytes; a smaller length would make `length - 5` below wrap around.
    if (length < 5 || length > sftp_request_max_packet) {
        throw SftpError(SftpError::bad_message, "Malformed SFTP packet");
    }
    // Nothing is consumed before the whole packet is in, so a wait that throws leaves _input at
    // the start of a packet.
    fill(4 + length);
    _input.consume(4);
    SftpReply reply;
    reply.type = static_cast<quint8>(*_input.data());
    reply.id = qFromBigEndian<quint32>(_input.data() + 1);
    reply.body = QByteArray(_input.data() + 5, length - 5);
    _input.consume(length);
    return reply;
}

SftpReply SftpRequestChannel::next_reply() {
    while (true) {
        SftpReply reply = receive();
        if (_forgotten.erase(reply.id) != 0) continue;
        if (_kept.erase(reply.id) != 0) {
            _early.emplace(reply.id, std::move(reply));
            continue;
        }
        return reply;
    }
}

SftpReply SftpRequestChannel::reply_to(quint32 id) {
    // Without this, next_reply() would put the awaited reply into _early and the loop below would
    // go on waiting for it.
    _kept.erase(id);
    if (const auto early = _early.find(id); early != _early.end()) {
        SftpReply reply = std::move(early->second);
        _early.erase(early);
        return reply;
    }
    while (true) {
        SftpReply reply = next_reply();
        if (reply.id == id) return reply;
        // With ids up to 9 sent and 8 awaited, 9 is stored, 7 is dropped and 10 is an error. A
        // caller that still wants an older reply must have sent that request with send_ahead().
        if (reply.id >= _next_id) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
        // A later request of the same batch answered first; an older id is a leftover and is dropped.
        if (reply.id > id) _early.emplace(reply.id, std::move(reply));
    }
}

SftpReply SftpRequestChannel::reply_within(quint32 id, std::chrono::milliseconds bound, const QString& what) {
    _deadline = std::chrono::steady_clock::now() + bound;
    try {
        SftpReply reply = reply_to(id);
        _deadline.reset();
        return reply;
    } catch (const DeadlinePassed&) {
        _deadline.reset();
        // What was read of a reply stays half read: the channel cannot be used any more anyway.
        close();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
        throw IoError(NameBytes::display(what) +
                      QStringLiteral(": the server did not answer within %1 s").arg(seconds));
    } catch (...) {
        // A deadline left set would cut short the waits of later requests.
        _deadline.reset();
        throw;
    }
}

std::optional<SftpReply> SftpRequestChannel::take_arrived(quint32 id) {
    const auto early = _early.find(id);
    if (early == _early.end()) return std::nullopt;
    SftpReply reply = std::move(early->second);
    _early.erase(early);
    _kept.erase(id);
    return reply;
}

// Unlike next_reply(), it also stores a reply that was not sent ahead, so a caller can wait for
// whichever comes first and then poll with take_arrived().
void SftpRequestChannel::receive_one() {
    SftpReply reply = receive();
    if (_forgotten.erase(reply.id) != 0) return;
    _kept.erase(reply.id);
    _early.emplace(reply.id, std::move(reply));
}

void SftpRequestChannel::forget(quint32 id) {
    _kept.erase(id);
    // An id goes into _forgotten only while its reply is still due; for one already read, the mark
    // would stay behind.
    if (_early.erase(id) == 0) _forgotten.insert(id);
}

SftpReply SftpRequestChannel::request(quint8 type, const QByteArray& payload) {
    return reply_to(send(type, payload));
}

void SftpRequestChannel::expect_ok(const SftpReply& reply, const QString& what) {
    if (reply.type != FXP_STATUS) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
    if (SftpStatus::code(reply.body) != SftpError::ok) throw SftpStatus::error(reply.body, what);
}

QByteArray SftpRequestChannel::open(const QString& path, quint32 flags, const QString& what) {
    const SftpReply reply = request(FXP_OPEN, SftpMessageWriter().path(path).u32(flags).no_attributes().bytes());
    if (reply.type == FXP_STATUS) throw SftpStatus::error(reply.body, what);
    if (reply.type != FXP_HANDLE) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
    return SftpMessageReader(reply.body).string();
}

QByteArray SftpRequestChannel::opened_within(quint32 opening, std::chrono::milliseconds bound, const QString& what) {
    const SftpReply reply = reply_within(opening, bound, what);
    if (reply.type == FXP_STATUS) throw SftpStatus::error(reply.body, what);
    if (reply.type != FXP_HANDLE) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
    return SftpMessageReader(reply.body).string();
}

void SftpRequestChannel::close_handle(const QByteArray& handle) {
    expect_ok(request(FXP_CLOSE, SftpMessageWriter().string(handle).bytes()), "Cannot close a remote file");
}

void SftpRequestChannel::close_detached(const QByteArray& handle) {
    // The answer is dropped when it comes, so a failed close goes unnoticed; close_handle() is the
    // one that reports it.
    forget(send(FXP_CLOSE, SftpMessageWriter().string(handle).bytes()));
}

}  // namespace marivelt
