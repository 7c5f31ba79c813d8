/*
 * Speaks SFTP version 3 over a session channel and builds listings, whole-file reads and writes,
 * downloads and uploads on it. Writer and Reader encode and decode packet bodies; send() numbers a
 * request, and reply_to() or next_reply() matches replies by that number, so many requests can be
 * under way at once. _early holds replies that came before they were wanted, _forgotten the ids
 * whose replies are to be dropped. Writes go to a temporary beside the target and are renamed over
 * it, with writing in place as the fallback.
 */
#include "protocols/ssh/sftp_client.h"

#include "protocols/ssh/local_replacing_file.h"
#include "protocols/ssh/local_source_file.h"
#include "protocols/ssh/name_bytes.h"
#include "protocols/ssh/sftp_error.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_transport.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QUuid>
#include <QtEndian>

#include <limits>
#include <map>

namespace marivelt {

namespace {

const Logger sftp_client_log("marivelt.protocols.ssh.sftp_client");

// The numbers travel on the wire and are fixed by the protocol, so they cannot be rearranged.
enum : quint8 {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_READ = 5,
    FXP_WRITE = 6,
    FXP_LSTAT = 7,
    FXP_FSTAT = 8,
    FXP_SETSTAT = 9,
    FXP_FSETSTAT = 10,
    FXP_OPENDIR = 11,
    FXP_READDIR = 12,
    FXP_REMOVE = 13,
    FXP_MKDIR = 14,
    FXP_RMDIR = 15,
    FXP_REALPATH = 16,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_DATA = 103,
    FXP_NAME = 104,
    FXP_ATTRS = 105,
    FXP_EXTENDED = 200,
};
enum : quint32 { FXF_READ = 1, FXF_WRITE = 2, FXF_CREAT = 8, FXF_TRUNC = 0x10, FXF_EXCL = 0x20 };
enum : quint32 { ATTR_SIZE = 1, ATTR_UIDGID = 2, ATTR_PERMISSIONS = 4, ATTR_ACMODTIME = 8, ATTR_EXTENDED = 0x80000000 };

constexpr quint32 transfer_block = 64 * 1024;
// A server that never ends a listing must not fill the memory: past these it is refused.
constexpr std::size_t max_listing_entries = 1000000;
constexpr int max_rounds_without_entries = 100;
// With 64 KiB blocks, 32 requests keep up to 2 MiB under way, so the speed does not hang on one
// round trip per block.
constexpr int requests_in_flight = 32;
constexpr auto reply_timeout = std::chrono::minutes(5);
// Leaves ample room above a 64 KiB data reply, while a nonsensical length is refused before it is
// buffered.
constexpr qint64 max_packet = 512 * 1024;
constexpr quint32 type_mask = 0170000;
constexpr quint32 regular_file = 0100000;
constexpr quint32 symbolic_link = 0120000;

// The temporary of a replacement cannot take the old file's owner: write in place instead.
struct OwnerRefused {};
// The server would not move the temporary over an existing file, as over a mount point: write in place.
struct RenameRefused {};

// A server that sends no permissions gives no file type, and the file then passes as regular.
// Otherwise the type bits decide: 0100644 masked with 0170000 is 0100000 and passes, 0040755 gives
// 0040000 and does not.
bool is_regular(const SftpAttributes& attributes) {
    return !attributes.permissions || (*attributes.permissions & type_mask) == regular_file;
}

// Builds a packet body by chained calls, numbers in big-endian order and strings with a 4-byte
// length in front: "ab" becomes 00 00 00 02 61 62.
class Writer {
public:
    Writer& u8(quint8 value) {
        _data.append(char(value));
        return *this;
    }
    Writer& u32(quint32 value) {
        char bytes[4];
        qToBigEndian(value, bytes);
        _data.append(bytes, 4);
        return *this;
    }
    Writer& u64(quint64 value) {
        char bytes[8];
        qToBigEndian(value, bytes);
        _data.append(bytes, 8);
        return *this;
    }
    Writer& string(const QByteArray& value) {
        u32(static_cast<quint32>(value.size()));
        _data.append(value);
        return *this;
    }
    Writer& path(const QString& value) { return string(NameBytes::encode(value)); }
    // An attribute block starts with flags that say which fields follow, here the mode alone.
    Writer& permissions(quint32 mode) { return u32(ATTR_PERMISSIONS).u32(mode); }
    Writer& no_attributes() { return u32(0); }
    const QByteArray& bytes() const { return _data; }

private:
    QByteArray _data;
};

// Reads a packet body front to back. Each read checks the remaining length first, so a truncated
// reply throws instead of reading past the end. Only a reference to the bytes is kept, so the
// array must outlive the reader.
class Reader {
public:
    explicit Reader(const QByteArray& data) : _data(data) {}
    quint32 u32() {
        need(4);
        const quint32 value = qFromBigEndian<quint32>(_data.constData() + _at);
        _at += 4;
        return value;
    }
    quint64 u64() {
        need(8);
        const quint64 value = qFromBigEndian<quint64>(_data.constData() + _at);
        _at += 8;
        return value;
    }
    QByteArray string() {
        const quint32 length = u32();
        need(length);
        QByteArray value = _data.mid(_at, length);
        _at += length;
        return value;
    }
    // The fields have no tags of their own, so they must be read in exactly this order, as the
    // flags announce them; owner and group come as a pair, and so do the two times.
    SftpAttributes attributes() {
        SftpAttributes attributes;
        const quint32 flags = u32();
        if (flags & ATTR_SIZE) attributes.size = u64();
        if (flags & ATTR_UIDGID) {
            attributes.uid = u32();
            attributes.gid = u32();
        }
        if (flags & ATTR_PERMISSIONS) attributes.permissions = u32();
        if (flags & ATTR_ACMODTIME) {
            attributes.atime = u32();
            attributes.mtime = u32();
        }
        if (flags & ATTR_EXTENDED) {
            // Extended pairs are not used but have to be consumed, or the next entry of a
            // directory listing would be read from the wrong position.
            const quint32 count = u32();
            for (quint32 i = 0; i < count; ++i) {
                string();
                string();
            }
        }
        return attributes;
    }
    bool at_end() const { return _at >= _data.size(); }

private:
    // The 64-bit sum cannot wrap for a length that came as 32 bits, so a huge announced string
    // fails here.
    void need(qint64 length) const {
        if (_at + length > _data.size()) throw SftpError(SftpError::bad_message, "Malformed SFTP reply");
    }
    const QByteArray& _data;
    qint64 _at = 0;
};

SftpError status_error(const QByteArray& body, const QString& what) {
    Reader reader(body);
    const quint32 code = reader.u32();
    QString message;
    // The text is optional in what this accepts; a body with the code alone gets one of the
    // fallback messages below.
    if (!reader.at_end()) message = QString::fromUtf8(reader.string());
    if (message.isEmpty()) {
        switch (code) {
            case SftpError::no_such_file:
                message = "No such file";
                break;
            case SftpError::permission_denied:
                message = "Permission denied";
                break;
            default:
                message = "Failure";
                break;
        }
    }
    return SftpError(static_cast<int>(code), (NameBytes::display(what) + ": " + message).toStdString());
}

quint32 status_code(const QByteArray& body) {
    return Reader(body).u32();
}

}  // namespace

// Opens the channel and finishes the version exchange before it returns, so a constructed client
// is ready for requests. Any failure along the way leaves the constructor as an exception.
SftpClient::SftpClient(std::shared_ptr<SSHTransport> transport) {
    if (!transport) throw StateError("SFTP not connected");
    _channel = transport->open_session_channel();
    _channel->request_subsystem("sftp");
    // The length 5 counts the type byte and the 4-byte version. INIT carries no request id, which
    // is why it does not go through send().
    _channel->write_all(Writer().u32(5).u8(FXP_INIT).u32(3).bytes());
    const Reply version = receive();
    if (version.type != FXP_VERSION) throw SftpError(SftpError::bad_message, "The server does not speak SFTP");
    // The version reply has no id: the "id" read is the version; extensions follow.
    Reader reader(version.body);
    while (!reader.at_end()) {
        const QByteArray name = reader.string();
        // The extension's data is skipped, but reading it keeps the name and data pairs aligned.
        reader.string();
        if (name == "posix-rename@openssh.com") _posix_rename = true;
    }
}

SftpClient::~SftpClient() {
    close();
}

void SftpClient::close() {
    if (_channel) _channel->close();
}

// Sends without waiting and returns the id under which the reply will come. The length counts the
// type byte, the 4-byte id and the payload: 12 bytes of payload give 17, or 21 bytes on the wire
// with the length field itself.
quint32 SftpClient::send(quint8 type, const QByteArray& payload) {
    const quint32 id = _next_id++;
    Writer packet;
    packet.u32(static_cast<quint32>(payload.size() + 5)).u8(type).u32(id);
    QByteArray bytes = packet.bytes();
    bytes.append(payload);
    _channel->write_all(bytes);
    return id;
}

// Reads exactly one packet, whatever pieces the channel delivers. Bytes beyond it stay in _input
// for the next call.
SftpClient::Reply SftpClient::receive() {
    auto fill = [this](qint64 length) {
        while (_input.size() < length) {
            const QByteArray part = _channel->read(1 << 20, reply_timeout);
            if (part.isEmpty()) throw IoError("The SFTP server closed the session");
            _input.append(part);
        }
    };
    fill(4);
    const quint32 length = qFromBigEndian<quint32>(_input.data());
    // A reply needs at least its type byte and id. The check comes before the second fill, and it
    // also keeps the subtraction of 5 below from wrapping.
    if (length < 5 || length > max_packet) throw SftpError(SftpError::bad_message, "Malformed SFTP packet");
    fill(4 + length);
    _input.consume(4);
    Reply reply;
    reply.type = static_cast<quint8>(*_input.data());
    reply.id = qFromBigEndian<quint32>(_input.data() + 1);
    // The body is copied, since the buffer gives up these bytes on the next line.
    reply.body = QByteArray(_input.data() + 5, length - 5);
    _input.consume(length);
    return reply;
}

// Returns the next reply somebody still wants. A forgotten id is struck off when its reply
// arrives, so the set does not keep growing with answered requests.
SftpClient::Reply SftpClient::next_reply() {
    while (true) {
        Reply reply = receive();
        if (_forgotten.erase(reply.id) == 0) return reply;
    }
}

// Waits for one particular reply. If requests 7 and 8 are out and 8 is answered first, reply_to(7)
// puts it into _early, and reply_to(8) later takes it from there without reading the channel.
SftpClient::Reply SftpClient::reply_to(quint32 id) {
    if (const auto early = _early.find(id); early != _early.end()) {
        Reply reply = std::move(early->second);
        _early.erase(early);
        return reply;
    }
    while (true) {
        Reply reply = next_reply();
        if (reply.id == id) return reply;
        // An id that was not yet given out cannot belong to a request of this client.
        if (reply.id >= _next_id) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
        // A later request of the same batch answered first; an older id is a leftover and is dropped.
        if (reply.id > id) _early.emplace(reply.id, std::move(reply));
    }
}

// Gives up interest in a reply: one that has already arrived is deleted, and one still to come is
// noted so that next_reply() skips it. Each request that nobody will wait for has to pass through
// here, or its reply would look unexpected in write_blocks() or read_all().
void SftpClient::forget(quint32 id) {
    if (_early.erase(id) == 0) _forgotten.insert(id);
}

SftpClient::Reply SftpClient::request(quint8 type, const QByteArray& payload) {
    return reply_to(send(type, payload));
}

// For requests answered by a bare status. Another packet type means client and server have lost
// step, so it is reported as a malformed exchange and not as a refusal.
void SftpClient::expect_ok(const Reply& reply, const QString& what) {
    if (reply.type != FXP_STATUS) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
    if (status_code(reply.body) != SftpError::ok) throw status_error(reply.body, what);
}

QByteArray SftpClient::open(const QString& path, quint32 flags, const QString& what) {
    const Reply reply = request(FXP_OPEN, Writer().path(path).u32(flags).no_attributes().bytes());
    if (reply.type == FXP_STATUS) throw status_error(reply.body, what);
    if (reply.type != FXP_HANDLE) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
    return Reader(reply.body).string();
}

// Waits for the answer, because a server may report a failed write only when the file is closed.
void SftpClient::close_handle(const QByteArray& handle) {
    expect_ok(request(FXP_CLOSE, Writer().string(handle).bytes()), "Cannot close a remote file");
}

void SftpClient::close_detached(const QByteArray& handle) {
    forget(send(FXP_CLOSE, Writer().string(handle).bytes()));
}

// Sends the close and the removal together to save a round trip. Exceptions are swallowed because
// callers are often already handling another failure, which must reach the user instead of this
// one.
void SftpClient::discard(const QByteArray& handle, const QString& temporary) {
    try {
        const quint32 closing = send(FXP_CLOSE, Writer().string(handle).bytes());
        const quint32 removing = send(FXP_REMOVE, Writer().path(temporary).bytes());
        reply_to(closing);
        reply_to(removing);
    } catch (...) {
        // The channel is gone (a cancel closes it) or the server refused: another channel may remove it.
        _abandoned = temporary;
    }
}

QString SftpClient::realpath(const QString& path) {
    const Reply reply = request(FXP_REALPATH, Writer().path(path).bytes());
    if (reply.type == FXP_STATUS) throw status_error(reply.body, path);
    Reader reader(reply.body);
    // The reply has the form of a listing; its count must be at least 1, and the first name is the
    // resolved path.
    if (reply.type != FXP_NAME || reader.u32() < 1) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
    return NameBytes::decode(reader.string());
}

// Asks for batches of names until the server answers with an end-of-file status. Names are
// returned as raw bytes, and "." and ".." are kept if the server lists them.
std::vector<std::pair<QByteArray, SftpAttributes>> SftpClient::read_dir(const QString& path) {
    const Reply opened = request(FXP_OPENDIR, Writer().path(path).bytes());
    if (opened.type == FXP_STATUS) throw status_error(opened.body, path);
    const QByteArray handle = Reader(opened.body).string();
    std::vector<std::pair<QByteArray, SftpAttributes>> entries;
    int rounds_without_entries = 0;
    // Gives up the handle without waiting and returns the exception, so the place of use can throw
    // it.
    auto refuse = [&](const QString& why) {
        close_detached(handle);
        return SftpError(SftpError::failure, (NameBytes::display(path) + ": " + why).toStdString());
    };
    while (true) {
        const Reply reply = request(FXP_READDIR, Writer().string(handle).bytes());
        if (reply.type == FXP_STATUS) {
            if (status_code(reply.body) == SftpError::eof) break;
            close_handle(handle);
            throw status_error(reply.body, path);
        }
        Reader reader(reply.body);
        const quint32 count = reader.u32();
        // Only empty batches in a row count, since a batch with entries resets the counter: 100
        // are tolerated and the next one ends the listing.
        if (count == 0 && ++rounds_without_entries > max_rounds_without_entries) {
            throw refuse(QStringLiteral("the server does not end the listing"));
        }
        if (count != 0) rounds_without_entries = 0;
        // Tested against the announced count before the entries are parsed, so the list never
        // grows past the limit.
        if (entries.size() + count > max_listing_entries) {
            throw refuse(QStringLiteral("the folder lists more than %1 entries").arg(max_listing_entries));
        }
        for (quint32 i = 0; i < count; ++i) {
            QByteArray name = reader.string();
            reader.string();  // the long listing line
            entries.emplace_back(std::move(name), reader.attributes());
        }
    }
    close_handle(handle);
    return entries;
}

// A missing path is an ordinary answer here and gives an empty result; other refusals throw.
// Symbolic links are followed, unlike in lstat().
std::optional<SftpAttributes> SftpClient::stat(const QString& path) {
    const Reply reply = request(FXP_STAT, Writer().path(path).bytes());
    if (reply.type == FXP_STATUS) {
        if (status_code(reply.body) == SftpError::no_such_file) return std::nullopt;
        throw status_error(reply.body, path);
    }
    return Reader(reply.body).attributes();
}

SftpAttributes SftpClient::lstat(const QString& path) {
    const Reply reply = request(FXP_LSTAT, Writer().path(path).bytes());
    if (reply.type == FXP_STATUS) throw status_error(reply.body, path);
    return Reader(reply.body).attributes();
}

void SftpClient::mkdir(const QString& path) {
    expect_ok(request(FXP_MKDIR, Writer().path(path).no_attributes().bytes()), "Cannot create " + path);
}

void SftpClient::rmdir(const QString& path) {
    expect_ok(request(FXP_RMDIR, Writer().path(path).bytes()), "Cannot remove " + path);
}

void SftpClient::remove(const QString& path) {
    expect_ok(request(FXP_REMOVE, Writer().path(path).bytes()), "Cannot delete " + path);
}

void SftpClient::rename(const QString& old_path, const QString& new_path) {
    expect_ok(request(FXP_RENAME, Writer().path(old_path).path(new_path).bytes()), "Cannot rename " + old_path);
}

void SftpClient::chmod(const QString& path, quint32 mode) {
    // The mask drops the file type, so a mode taken from a stat, such as 0100644, is sent as 0644.
    expect_ok(request(FXP_SETSTAT, Writer().path(path).permissions(mode & 07777).bytes()), "Cannot chmod " + path);
}

// The extension replaces an existing target in one step; without it the target is removed first.
void SftpClient::replace(const QString& temporary, const QString& target) {
    if (_posix_rename) {
        expect_ok(
            request(FXP_EXTENDED, Writer().string("posix-rename@openssh.com").path(temporary).path(target).bytes()),
            "Cannot replace " + target);
        return;
    }
    // Plain SFTP v3 rename refuses an existing target.
    if (stat(target)) remove(target);
    rename(temporary, target);
}

// The temporary lies in the target's own directory, so the rename normally stays within one file
// system. "/srv/a.txt" gives a name like "/srv/.a.txt.part-1a2b3c4d"; the random part keeps
// parallel writers apart.
QString SftpClient::temporary_name(const QString& target) const {
    const qsizetype slash = target.lastIndexOf('/');
    const QString directory = slash >= 0 ? target.left(slash + 1) : QString();
    // "." and ".part-xxxxxxxx" add 15 bytes; names may hold 255, so a long one is cut, by bytes.
    constexpr qsizetype longest_name = 255 - 15;
    QByteArray name = NameBytes::encode(target.mid(slash + 1));
    // A name of 250 bytes is cut to 240, and the 15 added bytes bring it to 255.
    if (name.size() > longest_name) name.truncate(longest_name);
    return directory + "." + NameBytes::decode(name) + ".part-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

// The size is tested twice: first as the server reports it, to refuse a large file without opening
// it, then by what really arrives.
QByteArray SftpClient::read_file(const QString& path, qint64 max_size) {
    const std::optional<SftpAttributes> attributes = stat(path);
    if (!attributes) throw SftpError(SftpError::no_such_file, (path + ": No such file").toStdString());
    const qint64 reported = static_cast<qint64>(attributes->size.value_or(0));
    auto too_large = [&](qint64 size) {
        return InvalidArgumentError(QStringLiteral("File too large (%1 bytes, max %2)").arg(size).arg(max_size));
    };
    if (reported > max_size) throw too_large(reported);
    const QByteArray handle = open(path, FXF_READ, "Cannot open " + path);
    QByteArray content;
    with_open_handle(handle, [&] {
        // One byte past the cap tells a file that grew, or reports no size, from one
        // that fits.
        read_all(
            handle, static_cast<quint64>(max_size) + 1, static_cast<quint64>(reported),
            [&](const QByteArray& data, quint64) { content += data; }, path);
        if (content.size() > max_size) throw too_large(content.size());
    });
    return content;
}

void SftpClient::write_file(const QString& path, const QByteArray& data) {
    write_replacing(
        path,
        [&data](quint64 offset, quint32 length) {
            // An empty block tells write_blocks() that the data has ended. 100000 bytes go out as
            // blocks of 65536 and 34464, followed by the empty one at offset 100000.
            if (offset >= static_cast<quint64>(data.size())) return QByteArray();
            const qint64 from = static_cast<qint64>(offset);
            // The block only points into the caller's data, which stays alive because
            // write_replacing() returns after the last block has been sent.
            return QByteArray::fromRawData(data.constData() + from, std::min<qint64>(length, data.size() - from));
        },
        nullptr);
}

// Closes the handle whether or not the body succeeds. A failure of the body takes precedence, and
// a failed close is reported only if nothing went wrong before it.
void SftpClient::with_open_handle(const QByteArray& handle, const std::function<void()>& body) {
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        close_handle(handle);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

// Chooses how the target gets its new contents. A regular or missing target goes through a
// temporary and replace_through(); a link is resolved first and its destination handled the same
// way; a dangling link, a folder that takes no new file, a refused owner or a refused rename leads
// to write_in_place().
void SftpClient::write_replacing(const QString& target, const BlockReader& read_block,
                                 const std::function<void(qint64)>& acknowledged_so_far) {
    const QString what = "Cannot write " + target;
    QString destination = target;
    // Runs at most twice: the second pass works on the resolved path, and if that is again a link
    // it fails the regular-file test instead of being followed.
    for (bool followed = false;; followed = true) {
        // What is there and a temporary next to it, in one round trip.
        const quint32 looking = send(FXP_LSTAT, Writer().path(destination).bytes());
        const QString temporary = temporary_name(destination);
        const quint32 opening =
            send(FXP_OPEN, Writer().path(temporary).u32(FXF_WRITE | FXF_CREAT | FXF_EXCL).no_attributes().bytes());
        const Reply status = reply_to(looking);
        // Both replies are collected before either is judged, so a temporary that was created is
        // known and can be dropped on each of the paths below.
        const Reply opened = reply_to(opening);
        std::optional<QByteArray> handle;
        std::optional<SftpError> refused;
        if (opened.type == FXP_HANDLE) {
            handle = Reader(opened.body).string();
        } else if (opened.type == FXP_STATUS) {
            refused = status_error(opened.body, what);
        } else {
            throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
        }
        // Without a handle the temporary was not created by this call, so there is nothing to
        // remove.
        auto drop_temporary = [&] {
            if (handle) discard(*handle, temporary);
        };
        std::optional<SftpAttributes> existing;
        if (status.type == FXP_ATTRS) {
            // Only a clear "no such file" counts as a missing target; another refusal ends the
            // write, as the kind of target would be unknown.
            existing = Reader(status.body).attributes();
        } else if (status.type != FXP_STATUS || status_code(status.body) != SftpError::no_such_file) {
            drop_temporary();
            if (status.type == FXP_STATUS) throw status_error(status.body, what);
            throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
        }
        const bool is_link = existing && existing->permissions && (*existing->permissions & type_mask) == symbolic_link;
        if (is_link && !followed) {
            drop_temporary();
            try {
                destination = realpath(destination);
            } catch (const SftpError& dangling) {
                if (!dangling.is_not_found()) throw;
                // Opening the link creates the file it names.
                write_in_place(destination, true, read_block, acknowledged_so_far);
                return;
            }
            continue;
        }
        if (existing && !is_regular(*existing)) {
            drop_temporary();
            throw SftpError(SftpError::failure, (what + ": not a regular file").toStdString());
        }
        if (!handle) {
            // A folder that takes no new file may still let the old one be rewritten.
            if (existing && refused->is_permission_denied()) {
                write_in_place(destination, false, read_block, acknowledged_so_far);
                return;
            }
            throw *refused;
        }
        try {
            replace_through(*handle, temporary, destination, existing, read_block, acknowledged_so_far);
            return;
        } catch (const OwnerRefused&) {
            drop_temporary();
        } catch (const RenameRefused&) {
            drop_temporary();
        } catch (...) {
            // A cancel (a callback throwing) or a failure leaves the old file.
            drop_temporary();
            throw;
        }
        // The blocks are read again from offset 0, although the first attempt may have consumed
        // them all. A block reader must therefore be repeatable, and the acknowledged count starts
        // over too.
        write_in_place(destination, false, read_block, acknowledged_so_far);
        return;
    }
}

// Fills the temporary and moves it over the destination. The attribute change, the writes and the
// final mode change overlap on the channel, but their order of sending is fixed: attributes first,
// data next, special bits last, then close and rename.
void SftpClient::replace_through(const QByteArray& handle, const QString& temporary, const QString& destination,
                                 const std::optional<SftpAttributes>& existing, const BlockReader& read_block,
                                 const std::function<void(qint64)>& acknowledged_so_far) {
    const QString what = "Cannot write " + destination;
    quint32 owner = 0;
    std::function<quint32()> restore_special_bits;
    if (existing && (existing->permissions || existing->uid)) {
        // Owner, group and the plain mode bits before any data arrives, so the contents are never
        // more open than the old file's; the server applies the mode, then the owner.
        Writer attributes;
        // Owner and mode together give the flags 2 | 4 = 6. The fields must follow in the order
        // Reader::attributes() reads them, owner and group before the mode.
        attributes.string(handle).u32((existing->uid ? quint32(ATTR_UIDGID) : 0u) |
                                      (existing->permissions ? quint32(ATTR_PERMISSIONS) : 0u));
        if (existing->uid) attributes.u32(*existing->uid).u32(existing->gid.value_or(0));
        if (existing->permissions) attributes.u32(*existing->permissions & 0777);
        // Not awaited here: the id goes to write_blocks() as the leading request, and a refusal
        // comes back as OwnerRefused.
        owner = send(FXP_FSETSTAT, attributes.bytes());
        // An old mode of 04755 is first set as 0755. The remaining 04000 is not zero, so the full
        // 04755 is sent again after the last block.
        const quint32 special = existing->permissions.value_or(0) & 07000;
        if (special != 0) {
            // Writing and a change of owner clear set-user-id and set-group-id: set them last.
            restore_special_bits = [this, handle, mode = *existing->permissions & 07777] {
                return send(FXP_FSETSTAT, Writer().string(handle).permissions(mode).bytes());
            };
        }
    }
    write_blocks(handle, read_block, acknowledged_so_far, owner, restore_special_bits, what);
    if (!_posix_rename) {
        // Without the extension, replace() needs several requests that depend on each other, so
        // the file is closed and confirmed first.
        close_handle(handle);
        replace(temporary, destination);
        return;
    }
    const quint32 closing = send(FXP_CLOSE, Writer().string(handle).bytes());
    const quint32 renaming =
        send(FXP_EXTENDED, Writer().string("posix-rename@openssh.com").path(temporary).path(destination).bytes());
    // Both replies are taken before either is checked; an exception after the first would leave
    // the second unclaimed.
    const Reply closed = reply_to(closing);
    const Reply renamed = reply_to(renaming);
    expect_ok(closed, "Cannot close a remote file");
    if (existing && renamed.type == FXP_STATUS && status_code(renamed.body) == SftpError::failure) {
        // A file that cannot be renamed over (a mount point) may still be rewritten, as a plain put does.
        sftp_client_log.info("Cannot move a temporary over %s; writing it in place", destination);
        throw RenameRefused{};
    }
    expect_ok(renamed, "Cannot replace " + destination);
}

// Rewrites the file itself, which keeps its owner, its mode and any hard links. The old contents
// are gone as soon as the open succeeds, so this serves only where a replacement is not possible.
void SftpClient::write_in_place(const QString& path, bool create, const BlockReader& read_block,
                                const std::function<void(qint64)>& acknowledged_so_far) {
    const QString what = "Cannot write " + path;
    // Without the create flag, a file that has vanished since the check is an error and is not
    // made anew.
    const QByteArray handle = open(path, FXF_WRITE | FXF_TRUNC | (create ? quint32(FXF_CREAT) : 0u), what);
    try {
        write_blocks(handle, read_block, acknowledged_so_far, 0, nullptr, what);
    } catch (...) {
        close_detached(handle);
        throw;
    }
    close_handle(handle);
}

// Keeps up to 32 requests under way and refills the window as statuses come in. `leading` is a
// request sent earlier whose refusal means OwnerRefused, with 0 for none; `after_last` sends one
// more request behind the final block. The function returns once all of them have been confirmed.
void SftpClient::write_blocks(const QByteArray& handle, const BlockReader& read_block,
                              const std::function<void(qint64)>& acknowledged_so_far, quint32 leading,
                              const std::function<quint32()>& after_last, const QString& what) {
    // Marks requests that carry no file data, so their confirmation does not count as progress.
    constexpr qint64 not_a_write = -1;
    std::map<quint32, qint64> pending;  // WRITE id -> its length
    if (leading != 0) pending[leading] = not_a_write;
    quint64 sent = 0;
    qint64 acknowledged = 0;
    bool at_end = false;
    try {
        while (true) {
            while (!at_end && static_cast<int>(pending.size()) < requests_in_flight) {
                const QByteArray block = read_block(sent, transfer_block);
                if (block.isEmpty()) {
                    at_end = true;
                    // Sent when the reader has run dry, so it follows the last write on the
                    // channel and is awaited with the rest.
                    if (after_last) pending[after_last()] = not_a_write;
                    break;
                }
                pending[send(FXP_WRITE, Writer().string(handle).u64(sent).string(block).bytes())] = block.size();
                // The offset grows by what the reader delivered, so a block shorter than requested
                // leaves no hole.
                sent += static_cast<quint64>(block.size());
            }
            if (pending.empty()) break;
            const Reply reply = next_reply();
            const auto found = pending.find(reply.id);
            if (found == pending.end() || reply.type != FXP_STATUS) {
                throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
            }
            const qint64 length = found->second;
            // Noted before the erase, which invalidates the iterator.
            const bool was_leading = found->first == leading;
            pending.erase(found);
            if (status_code(reply.body) != SftpError::ok) {
                if (was_leading) throw OwnerRefused{};
                throw status_error(reply.body, what);
            }
            if (length == not_a_write) continue;
            // Replies may come in another order than the writes, so this is the sum of confirmed
            // bytes and not a position up to which the file is complete.
            acknowledged += length;
            if (acknowledged_so_far) acknowledged_so_far(acknowledged);
        }
    } catch (...) {
        // The channel stays in use after a failure; late replies to these requests must not reach
        // the next operation as unexpected ones.
        for (const auto& [id, length] : pending) forget(id);
        throw;
    }
}

// Fetches the file with overlapping reads and passes it to `sink` in order, together with the
// total delivered so far. `expected` is the reported size and steers how far to read ahead;
// `limit` is the hard bound on the range requested. The end is found by asking past the expected
// size, since the reported size may be missing or out of date.
void SftpClient::read_all(const QByteArray& handle, quint64 limit, quint64 expected,
                          const std::function<void(const QByteArray&, quint64)>& sink, const QString& path) {
    struct Pending {
        quint64 offset;
        quint32 length;
    };
    std::map<quint32, Pending> pending;
    std::map<quint64, QByteArray> ready;  // received ahead of the write position
    std::vector<Pending> retry;           // remainders of short reads
    quint64 next_offset = 0;
    quint64 written = 0;
    bool end_seen = false;
    int probes = 0;  // requests at or past the expected size
    // Remainders of short reads go first, even after an end was seen, because they fill gaps.
    // Beyond the expected size only one request is out at a time, as it will usually just meet the
    // end of the file.
    auto may_send = [&] {
        if (!retry.empty()) return true;
        if (end_seen || next_offset >= limit) return false;
        return next_offset < expected || probes == 0;
    };
    auto read_one = [&] {
        Pending piece;
        if (!retry.empty()) {
            piece = retry.back();
            retry.pop_back();
        } else {
            // Requests are cut to stop exactly at the expected size: 100000 bytes are read as
            // 65536 at 0 and 34464 at 65536, and then one probe asks at 100000.
            const quint64 room = next_offset < expected ? expected - next_offset : transfer_block;
            piece = {next_offset, static_cast<quint32>(std::min<quint64>({transfer_block, limit - next_offset, room}))};
            next_offset += piece.length;
        }
        if (piece.offset >= expected) ++probes;
        pending[send(FXP_READ, Writer().string(handle).u64(piece.offset).u32(piece.length).bytes())] = piece;
    };
    try {
        while (true) {
            while (static_cast<int>(pending.size()) < requests_in_flight && may_send()) read_one();
            if (pending.empty()) break;
            const Reply reply = next_reply();
            const auto found = pending.find(reply.id);
            if (found == pending.end()) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
            const Pending piece = found->second;
            pending.erase(found);
            if (piece.offset >= expected) {
                --probes;
                // Data past the size the server gave: the file is larger, read ahead in full.
                if (reply.type == FXP_DATA) expected = limit;
            }
            if (reply.type == FXP_STATUS) {
                if (status_code(reply.body) != SftpError::eof) throw status_error(reply.body, "Cannot read " + path);
                // Stops new ranges only; replies still under way are awaited and used.
                end_seen = true;
                continue;
            }
            QByteArray data = Reader(reply.body).string();
            if (data.isEmpty()) {
                end_seen = true;
                continue;
            }
            // A server may return less than requested: 32768 bytes for a request of 65536 at
            // offset 0 leave 32768 bytes at offset 32768 to ask for again.
            if (static_cast<quint32>(data.size()) < piece.length) {
                retry.push_back({piece.offset + static_cast<quint64>(data.size()),
                                 piece.length - static_cast<quint32>(data.size())});
            }
            ready.emplace(piece.offset, std::move(data));
            // Delivers blocks only while they join on to what was written. A block at 65536 waits
            // here until everything before it has arrived.
            for (auto it = ready.begin(); it != ready.end() && it->first == written; it = ready.erase(it)) {
                written += static_cast<quint64>(it->second.size());
                sink(it->second, written);
            }
        }
    } catch (...) {
        for (const auto& [id, piece] : pending) forget(id);
        throw;
    }
    // Blocks left over have a gap in front of them: the server reported an end there, yet sent
    // data from further on.
    if (!ready.empty()) throw IoError("The SFTP server sent an incomplete file");
}

// Checks the type, reads the remote file into a LocalReplacingFile and commits that only after
// read_all() has returned, so a failure or a throwing progress callback skips the commit. A given
// batch is passed on to the commit.
void SftpClient::download(const QString& remote_path, const QString& local_path, const Progress& progress,
                          LocalReplacements* batch) {
    const std::optional<SftpAttributes> attributes = stat(remote_path);
    if (!attributes) throw SftpError(SftpError::no_such_file, (remote_path + ": No such file").toStdString());
    // Opening a FIFO would block the server; a device never ends.
    if (!is_regular(*attributes)) {
        throw SftpError(SftpError::failure, ("Cannot download " + remote_path + ": not a regular file").toStdString());
    }
    const qint64 total = static_cast<qint64>(attributes->size.value_or(0));
    LocalReplacingFile file(local_path);
    const QByteArray handle = open(remote_path, FXF_READ, "Cannot open " + remote_path);
    try {
        read_all(
            handle, std::numeric_limits<quint64>::max(), static_cast<quint64>(total),
            [&](const QByteArray& data, quint64 written) {
                file.write(data);
                // The total is raised to the bytes written when the file turns out larger than
                // reported, so progress does not pass 100 percent.
                if (progress) progress(static_cast<qint64>(written), std::max<qint64>(total, written));
            },
            remote_path);
    } catch (...) {
        close_detached(handle);
        throw;
    }
    // Nobody waits for a read handle's close.
    close_detached(handle);
    file.commit(batch);
}

// The size is taken once at the start for the progress display, while the data is read by offset
// until the source returns an empty block. Progress counts bytes the server has confirmed, not
// bytes sent.
void SftpClient::upload(const QString& local_path, const QString& remote_path, const Progress& progress) {
    const LocalSourceFile file(local_path);
    const qint64 total = file.size();
    write_replacing(
        remote_path, [&file](quint64 offset, quint32 length) { return file.read_at(offset, length); },
        [&](qint64 acknowledged) {
            if (progress) progress(acknowledged, std::max(total, acknowledged));
        });
}

}  // namespace marivelt
