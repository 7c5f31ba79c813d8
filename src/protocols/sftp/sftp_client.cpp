/*
 * Turns file operations into SFTP requests on one shared channel. Small operations send a request,
 * wait for its reply and raise a refusal as an exception. A replacing write goes to a temporary
 * beside the target and is renamed over it; two private exception types mark the cases where the
 * target is rewritten in place instead. A read checks the path's status before the open and the
 * handle's after it, then passes blocks to a buffer or a local temporary. download() and
 * upload_queued() pick up requests sent ahead, and take the plain route when there are none.
 */
#include "protocols/sftp/sftp_client.h"

#include "protocols/sftp/local_replacing_file.h"
#include "protocols/sftp/local_source_file.h"
#include "protocols/sftp/name_bytes.h"
#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/sftp_kept_attributes.h"
#include "protocols/sftp/sftp_message_reader.h"
#include "protocols/sftp/sftp_message_writer.h"
#include "protocols/sftp/sftp_packet_codes.h"
#include "protocols/sftp/sftp_pipelined_transfer.h"
#include "protocols/sftp/sftp_status.h"
#include "protocols/sftp/stale_temporaries.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <limits>
#include <optional>

namespace marivelt {

namespace {

const Logger sftp_client_log("marivelt.protocols.sftp.sftp_client");

// A server that never ends a listing must not fill the memory: past these it is refused.
constexpr std::size_t max_listing_entries = 1000000;
constexpr int max_rounds_without_entries = 100;
constexpr quint32 type_mask = 0170000;
constexpr quint32 regular_file = 0100000;
constexpr quint32 symbolic_link = 0120000;
// A file still written to while it is downloaded may grow; one that runs this far past the size
// it had when opened (a device, whatever the status said) is not read on.
constexpr quint64 least_growth_read = 64ull * 1024 * 1024;

// The temporary of a replacement cannot take the old file's owner: write in place instead.
struct OwnerRefused {};
// The server would not move the temporary over an existing file, as over a mount point: write in place.
struct RenameRefused {};

// A server that sends no mode gets the benefit of the doubt; otherwise none of its files could be
// read or replaced.
bool is_regular(const SftpAttributes& attributes) {
    return !attributes.permissions || (*attributes.permissions & type_mask) == regular_file;
}

}  // namespace

SftpClient::SftpClient(std::shared_ptr<SSHTransport> transport, SftpReadChecks checks)
    : _requests(std::move(transport)), _checks(std::move(checks)) {}

SftpClient::~SftpClient() {
    close();
}

void SftpClient::close() {
    _requests.close();
}

// Paths that may still lie on the server because this client could not remove them, for a caller
// that can reach it over another channel.
QStringList SftpClient::abandoned_temporaries() const {
    QStringList temporaries = _abandoned;
    // The uploads sent ahead go on while the channel lives; with it gone, theirs are left too.
    if (_requests.is_closed()) temporaries << _ahead.temporaries_under_way();
    return temporaries;
}

// Sends the close and the removal before waiting for either, so both cost one round trip. A
// failure is caught here, so it cannot take the place of the exception a caller is about to
// rethrow.
void SftpClient::discard(const std::optional<QByteArray>& handle, const QString& temporary) {
    try {
        // 0 stands for no close sent, as when replace_through() has already closed the handle.
        const quint32 closing = handle ? _requests.send(FXP_CLOSE, SftpMessageWriter().string(*handle).bytes()) : 0;
        const quint32 removing = _requests.send(FXP_REMOVE, SftpMessageWriter().path(temporary).bytes());
        if (closing) _requests.reply_to(closing);
        _requests.reply_to(removing);
    } catch (...) {
        // The channel is gone (a cancel closes it) or the server refused: another channel may remove it.
        _abandoned << temporary;
    }
}

QString SftpClient::realpath(const QString& path) {
    const SftpReply reply = _requests.request(FXP_REALPATH, SftpMessageWriter().path(path).bytes());
    if (reply.type == FXP_STATUS) throw SftpStatus::error(reply.body, path);
    SftpMessageReader reader(reply.body);
    if (reply.type != FXP_NAME || reader.u32() < 1) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
    return NameBytes::decode(reader.string());
}

// Asks for batch after batch until the server answers with the end-of-file status. Names are
// returned as the raw bytes received, in the server's order; decoding them is left to the caller.
std::vector<std::pair<QByteArray, SftpAttributes>> SftpClient::read_dir(const QString& path) {
    const SftpReply opened = _requests.request(FXP_OPENDIR, SftpMessageWriter().path(path).bytes());
    if (opened.type == FXP_STATUS) throw SftpStatus::error(opened.body, path);
    if (opened.type != FXP_HANDLE) {
        throw SftpError(
            SftpError::bad_message,
            (NameBytes::display(path) + ": the server answered the listing without a handle").toStdString());
    }
    const QByteArray handle = SftpMessageReader(opened.body).string();
    std::vector<std::pair<QByteArray, SftpAttributes>> entries;
    int rounds_without_entries = 0;
    // Gives the handle up and builds the exception for the caller to throw; the close is detached
    // because its answer would change nothing.
    auto refuse = [&](const QString& why) {
        _requests.close_detached(handle);
        return SftpError(SftpError::failure, (NameBytes::display(path) + ": " + why).toStdString());
    };
    while (true) {
        const SftpReply reply = _requests.request(FXP_READDIR, SftpMessageWriter().string(handle).bytes());
        if (reply.type == FXP_STATUS) {
            if (SftpStatus::code(reply.body) == SftpError::eof) break;
            _requests.close_handle(handle);
            throw SftpStatus::error(reply.body, path);
        }
        SftpMessageReader reader(reply.body);
        const quint32 count = reader.u32();
        // Counts empty batches in a row: 100 are put up with, the 101st ends the listing, and one
        // batch with entries starts the count again.
        if (count == 0 && ++rounds_without_entries > max_rounds_without_entries) {
            throw refuse(QStringLiteral("the server does not end the listing"));
        }
        if (count != 0) rounds_without_entries = 0;
        // Tested on the announced count, before any entry of this batch is read: with 999,990
        // entries held, a batch of 11 is refused whole.
        if (entries.size() + count > max_listing_entries) {
            throw refuse(QStringLiteral("the folder lists more than %1 entries").arg(max_listing_entries));
        }
        for (quint32 i = 0; i < count; ++i) {
            QByteArray name = reader.string();
            reader.string();  // the long listing line
            entries.emplace_back(std::move(name), reader.attributes());
        }
    }
    _requests.close_handle(handle);
    return entries;
}

// Follows links, unlike lstat(). An empty result means that nothing is there; any other refusal is
// thrown.
std::optional<SftpAttributes> SftpClient::stat(const QString& path) {
    return stat_result(_requests.request(FXP_STAT, stat_request(path)), path);
}

QByteArray SftpClient::stat_request(const QString& path) {
    return SftpMessageWriter().path(path).bytes();
}

// Kept apart from the sending so that download() can judge the reply to a status request sent
// ahead by the same rules as stat().
std::optional<SftpAttributes> SftpClient::stat_result(const SftpReply& reply, const QString& path) {
    if (reply.type == FXP_STATUS) {
        if (SftpStatus::code(reply.body) == SftpError::no_such_file) return std::nullopt;
        throw SftpStatus::error(reply.body, path);
    }
    return SftpMessageReader(reply.body).attributes();
}

// Looks at a link itself instead of what it names. A missing path throws here, where stat()
// returns an empty result.
SftpAttributes SftpClient::lstat(const QString& path) {
    const SftpReply reply = _requests.request(FXP_LSTAT, SftpMessageWriter().path(path).bytes());
    if (reply.type == FXP_STATUS) throw SftpStatus::error(reply.body, path);
    return SftpMessageReader(reply.body).attributes();
}

void SftpClient::mkdir(const QString& path) {
    _requests.expect_ok(_requests.request(FXP_MKDIR, SftpMessageWriter().path(path).no_attributes().bytes()),
                        "Cannot create " + path);
}

void SftpClient::rmdir(const QString& path) {
    _requests.expect_ok(_requests.request(FXP_RMDIR, SftpMessageWriter().path(path).bytes()), "Cannot remove " + path);
}

void SftpClient::remove(const QString& path) {
    _requests.expect_ok(_requests.request(FXP_REMOVE, SftpMessageWriter().path(path).bytes()), "Cannot delete " + path);
}

void SftpClient::rename(const QString& old_path, const QString& new_path) {
    _requests.expect_ok(_requests.request(FXP_RENAME, SftpMessageWriter().path(old_path).path(new_path).bytes()),
                        "Cannot rename " + old_path);
}

// Replaces an existing target, which needs the posix-rename extension. Without it nothing is sent,
// and the error says that the target exists.
void SftpClient::rename_over(const QString& old_path, const QString& new_path) {
    if (!_requests.has_posix_rename()) {
        throw SftpError(SftpError::failure, ("Cannot rename " + NameBytes::display(old_path) + ": " +
                                             NameBytes::display(new_path) + " already exists")
                                                .toStdString());
    }
    _requests.expect_ok(_requests.request(FXP_EXTENDED, SftpRequestChannel::posix_rename(old_path, new_path)),
                        "Cannot rename " + old_path);
}

void SftpClient::chmod(const QString& path, quint32 mode) {
    // The mask lets a full st_mode be passed in: 0100644 goes out as 0644, without the file type.
    _requests.expect_ok(
        _requests.request(FXP_SETSTAT, SftpMessageWriter().path(path).permissions(mode & 07777).bytes()),
        "Cannot chmod " + path);
}

// Reads a whole file into memory, up to `max_size` bytes. The limit is applied twice: to the
// reported size before the open, and to the bytes received, since the report may be absent (taken
// as 0) or out of date.
QByteArray SftpClient::read_file(const QString& path, qint64 max_size) {
    const std::optional<SftpAttributes> attributes = stat(path);
    if (!attributes) throw SftpError(SftpError::no_such_file, (path + ": No such file").toStdString());
    // Opening a FIFO blocks the server until a writer comes, and a device never ends: refuse
    // them, and links to them, before the open.
    if (!is_regular(*attributes)) throw InvalidArgumentError(NameBytes::display(path) + ": not a regular file");
    const qint64 reported = static_cast<qint64>(attributes->size.value_or(0));
    auto too_large = [&](qint64 size) {
        return InvalidArgumentError(QStringLiteral("File too large (%1 bytes, max %2)").arg(size).arg(max_size));
    };
    if (reported > max_size) throw too_large(reported);
    const QString what = "Cannot open " + path;
    const QByteArray handle = _requests.opened_within(
        _requests.send(FXP_OPEN, SftpMessageWriter().path(path).u32(FXF_READ).no_attributes().bytes()),
        _checks.open_answer, what);
    // Stays outside with_open_handle() because it closes the handle itself when it throws; inside,
    // the handle would be closed twice.
    checked_for_reading(handle, path, 0, *attributes, NameBytes::display(path));
    QByteArray content;
    with_open_handle(handle, [&] {
        // One byte past the cap tells a file that grew, or reports no size, from one
        // that fits.
        _transfer.read_all(
            handle, static_cast<quint64>(max_size) + 1, static_cast<quint64>(reported),
            [&](const QByteArray& data, quint64) { content += data; }, path);
        // With a limit of 100 the read stops at 101 bytes: 100 received means the file fits, 101
        // that it does not.
        if (content.size() > max_size) throw too_large(content.size());
    });
    return content;
}

void SftpClient::write_file(const QString& path, const QByteArray& data) {
    write_replacing(
        path,
        [&data](quint64 offset, quint32 length) {
            if (offset >= static_cast<quint64>(data.size())) return QByteArray();
            const qint64 from = static_cast<qint64>(offset);
            // Borrows the caller's memory instead of copying it, which holds because `data`
            // outlives the call to write_replacing(). For 100 bytes, a block of 64 asked for at
            // offset 64 is the last 36.
            return QByteArray::fromRawData(data.constData() + from, std::min<qint64>(length, data.size() - from));
        },
        nullptr);
}

// Closes the handle whether or not `body` throws. The first failure wins: an error from the close
// is reported only when `body` succeeded, so it cannot hide the real cause.
void SftpClient::with_open_handle(const QByteArray& handle, const std::function<void()>& body) {
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        _requests.close_handle(handle);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

// Looks at the target and opens a temporary, then picks a route: replace through the temporary,
// write in place, or refuse. The loop runs a second time only for a link, with `destination` set
// to the file it names, so the new temporary lies in that file's folder. `read_block` must be able
// to start again from offset 0, because a write in place after a failed replacement sends the
// contents once more.
void SftpClient::write_replacing(const QString& target, const BlockReader& read_block,
                                 const std::function<void(qint64)>& acknowledged_so_far,
                                 const std::function<void()>& committing) {
    const QString what = "Cannot write " + target;
    QString destination = target;
    for (bool followed = false;; followed = true) {
        // What is there and a temporary next to it, in one round trip.
        const quint32 looking = _requests.send(FXP_LSTAT, SftpMessageWriter().path(destination).bytes());
        const QString temporary = StaleTemporaries::remote_name_for(destination);
        // FXF_EXCL makes the open fail if the name is taken, so a file that belongs to someone
        // else is not written into.
        const quint32 opening = _requests.send(
            FXP_OPEN,
            SftpMessageWriter().path(temporary).u32(FXF_WRITE | FXF_CREAT | FXF_EXCL).no_attributes().bytes());
        const SftpReply status = _requests.reply_to(looking);
        const SftpReply opened = _requests.reply_to(opening);
        std::optional<QByteArray> handle;
        // Held back instead of thrown: the status of the target decides whether a refused
        // temporary ends the upload or leads to a write in place.
        std::optional<SftpError> refused;
        if (opened.type == FXP_HANDLE) {
            handle = SftpMessageReader(opened.body).string();
        } else if (opened.type == FXP_STATUS) {
            refused = SftpStatus::error(opened.body, what);
        } else {
            throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
        }
        auto drop_temporary = [&] {
            if (handle) discard(*handle, temporary);
        };
        std::optional<SftpAttributes> existing;
        if (status.type == FXP_ATTRS) {
            // Only attributes or "no such file" let the upload go on. After any other answer it is
            // unknown what would be replaced, so the temporary is dropped and the upload ends.
            existing = SftpMessageReader(status.body).attributes();
        } else if (status.type != FXP_STATUS || SftpStatus::code(status.body) != SftpError::no_such_file) {
            drop_temporary();
            if (status.type == FXP_STATUS) throw SftpStatus::error(status.body, what);
            throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
        }
        const bool is_link = existing && existing->permissions && (*existing->permissions & type_mask) == symbolic_link;
        // Renaming over the link would replace the link and leave its file as it was. A path that
        // is still a link on the second pass fails the regular-file test below, so the loop cannot
        // go on for ever.
        if (is_link && !followed) {
            drop_temporary();
            try {
                destination = realpath(destination);
            } catch (const SftpError& dangling) {
                // Only a link whose file is missing is written through; a refusal for another
                // reason, such as permissions, goes to the caller.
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
                // Only a denied permission leads here, and only for an existing file: a new one
                // would need the same right to create files in the folder.
                write_in_place(destination, false, read_block, acknowledged_so_far);
                return;
            }
            throw *refused;
        }
        // Where the temporary cannot take the old owner or cannot be moved in place, the contents are
        // written over the target itself; the old file is untouched until then, and the temporary
        // goes only once that write has ended.
        bool handle_closed = false;
        try {
            replace_through(*handle, temporary, destination, existing, read_block, acknowledged_so_far, committing);
            return;
        } catch (const OwnerRefused&) {
        } catch (const RenameRefused&) {
            // The handle was closed before the rename was refused, so discard() must only remove
            // the file.
            handle_closed = true;
        } catch (...) {
            // A cancel (a callback throwing) or a failure leaves the old file.
            drop_temporary();
            throw;
        }
        std::exception_ptr failure;
        try {
            // Without an existing file the open must create it. The failure is held so that the
            // temporary is discarded first either way.
            write_in_place(destination, !existing, read_block, acknowledged_so_far);
        } catch (...) {
            failure = std::current_exception();
        }
        discard(handle_closed ? std::optional<QByteArray>() : handle, temporary);
        if (failure) std::rethrow_exception(failure);
        return;
    }
}

// Fills the temporary and moves it over `destination`. OwnerRefused leaves the handle open and
// RenameRefused comes after its close; write_replacing() relies on that difference when it cleans
// up. The old file is not touched before the rename is sent.
void SftpClient::replace_through(const QByteArray& handle, const QString& temporary, const QString& destination,
                                 const std::optional<SftpAttributes>& existing, const BlockReader& read_block,
                                 const std::function<void(qint64)>& acknowledged_so_far,
                                 const std::function<void()>& committing) {
    const QString what = "Cannot write " + destination;
    quint32 owner = 0;
    std::function<quint32()> restore_special_bits;
    if (existing) {
        if (const std::optional<QByteArray> before = SftpKeptAttributes::before_data(handle, *existing)) {
            // Sent ahead of the contents without waiting. Its id goes to write_blocks(), whose
            // LeadingRefused says that the server turned it down; an id of 0 means there was
            // nothing to send.
            owner = _requests.send(FXP_FSETSTAT, *before);
        }
        if (std::optional<QByteArray> after = SftpKeptAttributes::after_data(handle, *existing)) {
            // Handed over as a function because write_blocks() has to send it at its own time. It
            // owns its copy of the request, as `after` ends with this block.
            restore_special_bits = [this, after = std::move(*after)] { return _requests.send(FXP_FSETSTAT, after); };
        }
    }
    try {
        _transfer.write_blocks(handle, read_block, acknowledged_so_far, owner, restore_special_bits, what);
    } catch (const SftpPipelinedTransfer::LeadingRefused&) {
        throw OwnerRefused{};
    }
    // The last point at which the upload can be stopped: if this throws, no rename has been sent,
    // and write_replacing() drops the temporary and keeps the old file.
    if (committing) committing();
    // Without posix-rename a plain rename may still move the temporary in place (some servers
    // replace an existing target with it); the old file is never removed first, since a refused
    // rename would then leave neither.
    const quint32 closing = _requests.send(FXP_CLOSE, SftpMessageWriter().string(handle).bytes());
    // Sent right behind the close without waiting for its answer, which saves a round trip for
    // each file.
    const quint32 renaming =
        _requests.has_posix_rename()
            ? _requests.send(FXP_EXTENDED, SftpRequestChannel::posix_rename(temporary, destination))
            : _requests.send(FXP_RENAME, SftpMessageWriter().path(temporary).path(destination).bytes());
    // Both replies are fetched before either is judged, so a failed close does not leave the
    // rename's reply unclaimed.
    const SftpReply closed = _requests.reply_to(closing);
    const SftpReply renamed = _requests.reply_to(renaming);
    _requests.expect_ok(closed, "Cannot close a remote file");
    if (renamed.type == FXP_STATUS && SftpStatus::code(renamed.body) != SftpError::ok) {
        // A mount point, a server that denies renames or one that keeps an existing name: a plain
        // put still writes the file.
        sftp_client_log.info("Cannot move a temporary over %s (%s); writing it in place", destination,
                             QString::fromUtf8(SftpStatus::error(renamed.body, destination).what()));
        throw RenameRefused{};
    }
    _requests.expect_ok(renamed, "Cannot replace " + destination);
}

// Writes straight into the file, which keeps its owner and its place but loses its old contents at
// the open: a failure from then on leaves a partial file. That is why write_replacing() comes here
// only when a temporary will not do.
void SftpClient::write_in_place(const QString& path, bool create, const BlockReader& read_block,
                                const std::function<void(qint64)>& acknowledged_so_far) {
    const QString what = "Cannot write " + path;
    // Without FXF_CREAT, a file that has vanished since it was looked at gives an error instead of
    // being created anew.
    const QByteArray handle = _requests.open(path, FXF_WRITE | FXF_TRUNC | (create ? quint32(FXF_CREAT) : 0u), what);
    try {
        _transfer.write_blocks(handle, read_block, acknowledged_so_far, 0, nullptr, what);
    } catch (...) {
        _requests.close_detached(handle);
        throw;
    }
    // This close is not detached, unlike the one after a failure: the server may report a write
    // error only here, and the upload must not pass for complete then.
    _requests.close_handle(handle);
}

// Checks the path, creates the local temporary, opens the remote file, checks its handle, and then
// copies. The local file is replaced in the last step, so a failure or a cancel before it leaves
// the old one; LocalReplacingFile removes the temporary when it goes out of scope.
void SftpClient::download(const QString& remote_path, const QString& local_path, const Progress& progress,
                          LocalReplacements* batch) {
    _ahead.settle();
    // The file is asked for anew, whatever a listing said of it: it may have become a FIFO since,
    // whose open would block the server until a writer came. What was sent ahead is used only
    // while its status is fresh; an open sent ahead was sent only once such a status had shown a
    // regular file.
    const std::optional<SftpDownloadsAhead::Sent> ahead = _downloads_ahead.take(remote_path);
    // The status comes from a reply that has already arrived, from one still to be awaited, or
    // from a new request when nothing was sent ahead.
    const std::optional<SftpAttributes> attributes =
        ahead ? stat_result(ahead->looked ? *ahead->looked : _requests.reply_to(ahead->looking), remote_path)
              : stat(remote_path);
    const QString refusal = "Cannot download " + remote_path;
    if (!attributes) throw SftpError(SftpError::no_such_file, (remote_path + ": No such file").toStdString());
    // Opening a FIFO would block the server; a device never ends.
    if (!is_regular(*attributes)) throw SftpError(SftpError::failure, (refusal + ": not a regular file").toStdString());
    std::optional<LocalReplacingFile> file;
    try {
        file.emplace(local_path);
    } catch (...) {
        // Nobody else will claim the replies to these requests, nor a handle that the open may
        // have brought.
        if (ahead) _downloads_ahead.drop(*ahead);
        throw;
    }
    const QByteArray handle = opened_for_reading(remote_path, ahead);
    // The path may have named something else by the time the open resolved it.
    const SftpAttributes opened =
        checked_for_reading(handle, remote_path, ahead ? ahead->checking : 0, *attributes, refusal);
    // The handle's size comes first, as it belongs to the file really opened; then the path's,
    // then 0 if the server gave neither.
    const quint64 total = opened.size.value_or(attributes->size.value_or(0));
    // Allows the file to double, or to grow by 64 MiB if that is more: 10 MiB may become 74 MiB, 1
    // GiB may become 2 GiB. Asking for one byte more than this shows that the bound was passed.
    const quint64 bound = total + std::max(total, least_growth_read);
    try {
        _transfer.read_all(
            handle, bound + 1, total,
            [&](const QByteArray& data, quint64 written) {
                if (written > bound) {
                    throw SftpError(SftpError::failure,
                                    QStringLiteral("%1: it grew past %2 bytes while read, from %3 when opened")
                                        .arg(refusal)
                                        .arg(bound)
                                        .arg(total)
                                        .toStdString());
                }
                file->write(data);
                if (progress) {
                    // The total rises with the bytes written, so a file that grew, or one without
                    // a reported size, does not show more than 100%.
                    progress(static_cast<qint64>(written), static_cast<qint64>(std::max<quint64>(total, written)));
                }
            },
            remote_path);
    } catch (...) {
        _requests.close_detached(handle);
        throw;
    }
    // Nobody waits for a read handle's close.
    _requests.close_detached(handle);
    // Reached only after the whole read succeeded. With a batch, a replaced file may keep its old
    // contents on disk until the batch is committed.
    file->commit(batch);
}

void SftpClient::open_ahead(const std::vector<QString>& remote_paths) {
    _downloads_ahead.expect(remote_paths);
}

// Returns the handle of an open sent ahead if there is one, else opens the file now. An id of 0 in
// `opening` means that only the status was asked for in advance.
QByteArray SftpClient::opened_for_reading(const QString& path, const std::optional<SftpDownloadsAhead::Sent>& ahead) {
    const QString what = "Cannot open " + path;
    const quint32 opening =
        ahead && ahead->opening
            ? ahead->opening
            : _requests.send(FXP_OPEN, SftpMessageWriter().path(path).u32(FXF_READ).no_attributes().bytes());
    // The reply is already here, so there is nothing to wait for and it is judged on the spot.
    if (ahead && ahead->opened) {
        if (ahead->opened->type == FXP_STATUS) throw SftpStatus::error(ahead->opened->body, what);
        if (ahead->opened->type != FXP_HANDLE) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
        return SftpMessageReader(ahead->opened->body).string();
    }
    return _requests.opened_within(opening, _checks.open_answer, what);
}

// Confirms through the handle that a regular file was opened, and returns its attributes.
// `checking` is the id of a status request already sent, or 0 to send one now. On any exception
// the handle is closed here, so callers look after it only once this has returned.
SftpAttributes SftpClient::checked_for_reading(const QByteArray& handle, const QString& path, quint32 checking,
                                               const SftpAttributes& looked, const QString& what) {
    try {
        if (!checking) checking = _requests.send(FXP_FSTAT, SftpMessageWriter().string(handle).bytes());
        const SftpReply reply = _requests.reply_to(checking);
        // The path's earlier status stands in when the server refuses to give one for the handle.
        SftpAttributes opened = looked;
        if (reply.type == FXP_ATTRS) {
            opened = SftpMessageReader(reply.body).attributes();
        } else if (reply.type == FXP_STATUS) {
            // A server that does not do FSTAT leaves only the path's status to go by.
            sftp_client_log.debug("No status for the handle of %s (%s)", path,
                                  QString::fromUtf8(SftpStatus::error(reply.body, path).what()));
        } else {
            throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
        }
        if (!is_regular(opened)) throw SftpError(SftpError::failure, (what + ": not a regular file").toStdString());
        return opened;
    } catch (...) {
        _requests.close_detached(handle);
        throw;
    }
}

void SftpClient::upload(const QString& local_path, const QString& remote_path, const Progress& progress,
                        const std::function<void()>& committing) {
    // Opened before anything is sent, so an unreadable local file fails without leaving a trace on
    // the server.
    const LocalSourceFile file(local_path);
    const qint64 total = file.size();
    write_replacing(
        remote_path, [&file](quint64 offset, quint32 length) { return file.read_at(offset, length); },
        [&](qint64 acknowledged) {
            // A file that grows while it is sent raises its own total: 100 bytes at the open and
            // 120 acknowledged are reported as 120 of 120.
            if (progress) progress(acknowledged, std::max(total, acknowledged));
        },
        committing);
}

void SftpClient::send_uploads_ahead(const std::vector<QueuedUpload>& uploads) {
    _ahead.expect(uploads);
}

// Finishes an upload that may have been sent ahead. The outcome tells whether the target is
// already replaced, must be written in place, or has to go through upload() from the start.
void SftpClient::upload_queued(const QueuedUpload& queued, const Progress& progress) {
    const auto heard = [&](qint64 size) {
        // Given as both done and total, so the upload is reported as complete.
        if (progress) progress(size, size);
    };
    const SftpUploadsAhead::Ended ended = _ahead.finish(queued.key, heard);
    switch (ended) {
        case SftpUploadsAhead::Ended::replaced:
            return;
        case SftpUploadsAhead::Ended::write_in_place:
        case SftpUploadsAhead::Ended::create_in_place: {
            // The local file is opened again and sent from its first byte; nothing of the earlier
            // attempt is reused.
            const LocalSourceFile file(queued.local_path);
            const qint64 total = file.size();
            write_in_place(
                queued.remote_path, ended == SftpUploadsAhead::Ended::create_in_place,
                [&file](quint64 offset, quint32 length) { return file.read_at(offset, length); },
                [&](qint64 acknowledged) {
                    if (progress) progress(acknowledged, std::max(total, acknowledged));
                });
            return;
        }
        case SftpUploadsAhead::Ended::not_sent:
        case SftpUploadsAhead::Ended::replace_plainly:
            // The whole plain route, with `committing` passed on so that it can still stop the
            // upload before the rename.
            upload(queued.local_path, queued.remote_path, progress, queued.committing);
            return;
    }
}

}  // namespace marivelt
