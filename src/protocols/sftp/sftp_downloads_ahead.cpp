/*
 * Repeated calls of expect() walk each listed path through STAT, OPEN and FSTAT, picking up the
 * answers that have arrived and leaving the rest for a later call. take() moves an entry out of
 * the map, so its request ids and any handle in it pass to the caller, while stale or unlisted
 * entries go through drop(). In an entry, an id of 0 means that request has not been sent.
 */
#include "protocols/sftp/sftp_downloads_ahead.h"

#include "protocols/sftp/sftp_attributes.h"
#include "protocols/sftp/sftp_message_reader.h"
#include "protocols/sftp/sftp_message_writer.h"
#include "protocols/sftp/sftp_packet_codes.h"

#include <set>

namespace marivelt {

SftpDownloadsAhead::SftpDownloadsAhead(SftpRequestChannel& requests, const SftpReadChecks& checks)
    : _requests(requests), _checks(checks) {}

std::optional<SftpDownloadsAhead::Sent> SftpDownloadsAhead::take(const QString& path) {
    const auto found = _sent.find(path);
    if (found == _sent.end()) return std::nullopt;
    Sent entry = std::move(found->second);
    // Erased before the freshness test, so a stale entry is gone from the map even if drop()
    // throws.
    _sent.erase(found);
    if (is_fresh(entry)) return entry;
    drop(entry);
    return std::nullopt;
}

bool SftpDownloadsAhead::is_fresh(const Sent& entry) const {
    return _checks.now() - entry.asked <= _checks.status_lifetime;
}

void SftpDownloadsAhead::ask(const QString& path, Sent& entry) {
    entry.looking = _requests.send_ahead(FXP_STAT, SftpMessageWriter().path(path).bytes());
    // The age counts from the sending, not from the answer, so a slow answer uses up part of the
    // lifetime.
    entry.asked = _checks.now();
    entry.looked.reset();
}

void SftpDownloadsAhead::expect(const std::vector<QString>& remote_paths) {
    const std::set<QString> wanted(remote_paths.begin(), remote_paths.end());
    for (auto it = _sent.begin(); it != _sent.end();) {
        if (wanted.count(it->first) != 0) {
            ++it;
            continue;
        }
        drop(it->second);
        it = _sent.erase(it);
    }
    for (const QString& path : remote_paths) {
        // An entry already there is kept as it is, so a path listed twice shares one entry instead
        // of getting a second set of requests.
        auto [found, added] = _sent.try_emplace(path);
        Sent& entry = found->second;
        if (added) ask(path, entry);
        if (entry.opening) {
            // The handle's own status is asked as soon as there is a handle.
            if (!entry.opened) entry.opened = _requests.take_arrived(entry.opening);
            // An open answered with anything but a handle gets no FSTAT; the answer stays in the
            // entry for whoever takes it.
            if (entry.opened && entry.opened->type == FXP_HANDLE && !entry.checking) {
                entry.checking = _requests.send_ahead(
                    FXP_FSTAT, SftpMessageWriter().string(SftpMessageReader(entry.opened->body).string()).bytes());
            }
            continue;
        }
        if (entry.refused) continue;
        if (!entry.looked) entry.looked = _requests.take_arrived(entry.looking);
        if (!entry.looked) continue;
        if (!is_fresh(entry)) {
            // Long enough ago for the file to have become a FIFO since: ask again.
            ask(path, entry);
            continue;
        }
        // Only what the server has just shown as a regular file is opened; the download itself
        // reports what else it was.
        const bool regular =
            entry.looked->type == FXP_ATTRS && SftpMessageReader(entry.looked->body).attributes().is_regular_file();
        if (!regular) {
            // Remembered so that later calls neither read the answer again nor send an open; it
            // lasts until the path is taken or dropped.
            entry.refused = true;
            continue;
        }
        entry.opening =
            _requests.send_ahead(FXP_OPEN, SftpMessageWriter().path(path).u32(FXF_READ).no_attributes().bytes());
    }
}

// Before the OPEN only the STAT can be unanswered, and it is forgotten. Once the OPEN is sent its
// answer is needed, as only that names the handle to close, so this may wait up to open_answer for
// it.
void SftpDownloadsAhead::drop(const Sent& entry) {
    if (!entry.opening) {
        if (!entry.looked) _requests.forget(entry.looking);
        return;
    }
    if (entry.checking) _requests.forget(entry.checking);
    const SftpReply reply =
        entry.opened ? *entry.opened : _requests.reply_within(entry.opening, _checks.open_answer, "Cannot open a file");
    if (reply.type == FXP_HANDLE) _requests.close_detached(SftpMessageReader(reply.body).string());
}

}  // namespace marivelt
