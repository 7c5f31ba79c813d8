/*
 * Uploads small files by pipelining: each one is written to a temporary next to its target and
 * then renamed over it, and further files start before earlier ones are done. expect() starts
 * entries from the queue's list, and finish() takes one out by its key and returns or throws its
 * outcome. No thread runs here: entries advance only while a call sits in pump_until(), which
 * receives replies and lets step() move every entry whose replies are complete. All entries share
 * one request channel, one limit on their number and one on the bytes they hold.
 */
#include "protocols/sftp/sftp_uploads_ahead.h"

#include "protocols/sftp/local_source_file.h"
#include "protocols/sftp/sftp_attributes.h"
#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/sftp_kept_attributes.h"
#include "protocols/sftp/sftp_message_reader.h"
#include "protocols/sftp/sftp_message_writer.h"
#include "protocols/sftp/sftp_packet_codes.h"
#include "protocols/sftp/sftp_request_channel.h"
#include "protocols/sftp/sftp_status.h"
#include "protocols/sftp/stale_temporaries.h"
#include "utils/logger.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>

namespace marivelt {

namespace {

const Logger sftp_uploads_ahead_log("marivelt.protocols.sftp.sftp_uploads_ahead");

// Uploads under way at once, the largest file sent ahead and the bytes they may hold together:
// enough to hide a long round trip behind small files without holding much memory.
constexpr std::size_t kMostAhead = 32;
constexpr qint64 kLargestAhead = 256 * 1024;
// Reached by eight files of 256 KiB; 32 files of 64 KiB reach this and the count limit together.
constexpr qint64 kMostBytesAhead = 2 * 1024 * 1024;
// Bytes per write request, so the largest file sent ahead takes four.
constexpr qint64 kWriteBlock = 64 * 1024;

}  // namespace

// One upload as a small state machine. Each stage sends its requests together, and the next begins
// when all their replies are in; a failure is stored here until finish() asks for it.
struct SftpUploadsAhead::Entry {
    enum class Stage { opening, writing, renaming, ended };

    QueuedUpload upload;
    QString what;  // the start of its failures' texts
    QString temporary;
    // Emptied once the entry has ended, which also gives its bytes back to the budget in expect().
    QByteArray contents;
    // Kept apart from the contents because finish() may report it after they are cleared.
    qint64 size = 0;
    Stage stage = Stage::opening;
    // The requests the stage waits for, in the order sent, and their replies as they come.
    std::vector<quint32> awaiting;
    // Runs parallel to the awaited requests: the reply at an index belongs to the request at that
    // index.
    std::vector<std::optional<SftpReply>> replies;
    // Stays empty when the target does not exist yet.
    std::optional<SftpAttributes> existing;
    // Set while the temporary still has to be closed and removed if the upload stops; drop() does
    // nothing without it.
    std::optional<QByteArray> handle;
    bool temporary_may_remain = false;
    bool leading = false;                      // the writing stage begins with the old owner's FSETSTAT
    bool wanted = true;                        // still listed by the queue
    std::function<void(qint64)> acknowledged;  // once its turn has come
    // Keeps finish() from reporting the size a second time when the writing stage has already done
    // so.
    bool reported = false;
    Ended ended = Ended::replaced;
    std::exception_ptr failure;
};

SftpUploadsAhead::SftpUploadsAhead(SftpRequestChannel& requests) : _requests(requests) {}

// Defined here, where Entry is a complete type, as destroying the owned entries requires.
SftpUploadsAhead::~SftpUploadsAhead() = default;

// The pointer stays valid while other entries are added or erased, since each entry is allocated
// on its own.
SftpUploadsAhead::Entry* SftpUploadsAhead::find(const QString& key) {
    for (const auto& entry : _entries) {
        if (entry->upload.key == key) return entry.get();
    }
    return nullptr;
}

void SftpUploadsAhead::expect(const std::vector<QueuedUpload>& uploads) {
    if (!_requests.has_posix_rename()) return;  // replacing takes a stat and a remove there: not sent ahead
    std::set<QString> listed;
    for (const QueuedUpload& upload : uploads) listed.insert(upload.key);
    bool cancelled = false;
    for (const auto& entry : _entries) {
        if (listed.count(entry->upload.key) != 0) continue;
        entry->wanted = false;
        cancelled = true;
    }
    if (cancelled) {
        // Their temporaries go now, not whenever the channel is next used.
        pump_until([this] {
            // An entry already renaming is not waited for: its rename has been sent and can no
            // longer be called back.
            return std::none_of(_entries.begin(), _entries.end(), [](const auto& entry) {
                return !entry->wanted &&
                       (entry->stage == Entry::Stage::opening || entry->stage == Entry::Stage::writing);
            });
        });
    }
    // What nobody will finish any more: cancelled, or ended and no longer listed.
    std::erase_if(_entries, [](const auto& entry) { return !entry->wanted && entry->stage == Entry::Stage::ended; });

    // Ended entries still hold their target and their place in the count until they are collected,
    // but no bytes.
    std::set<QString> targets;
    qint64 bytes = 0;
    for (const auto& entry : _entries) {
        targets.insert(entry->upload.remote_path);
        bytes += entry->contents.size();
    }
    for (const QueuedUpload& upload : uploads) {
        if (find(upload.key)) continue;
        // Later files wait for an earlier one to the same target, so the last one queued lands last.
        if (_entries.size() >= kMostAhead || targets.count(upload.remote_path) != 0) break;
        auto entry = std::make_unique<Entry>();
        entry->upload = upload;
        entry->what = "Cannot write " + upload.remote_path;
        try {
            const LocalSourceFile file(upload.local_path);
            // A large file is sent at its turn, and those after it wait for it.
            if (file.size() > kLargestAhead || bytes + file.size() > kMostBytesAhead) break;
            entry->contents = file.read_at(0, static_cast<quint32>(file.size()));
        } catch (...) {
            // Reported at its turn, as the upload itself would report it.
            entry->stage = Entry::Stage::ended;
            // The failed entry still takes its place in the list, so finish() finds the error
            // under its key.
            entry->failure = std::current_exception();
            targets.insert(upload.remote_path);
            _entries.push_back(std::move(entry));
            continue;
        }
        entry->size = entry->contents.size();
        bytes += entry->size;
        targets.insert(upload.remote_path);
        // What is there and a temporary next to it, in one round trip.
        entry->temporary = StaleTemporaries::remote_name_for(upload.remote_path);
        // The replies are read by position later: attributes first, open second. The exclusive
        // flag makes the open fail if the temporary's name is taken.
        entry->awaiting = {_requests.send_ahead(FXP_LSTAT, SftpMessageWriter().path(upload.remote_path).bytes()),
                           _requests.send_ahead(FXP_OPEN, SftpMessageWriter()
                                                              .path(entry->temporary)
                                                              .u32(FXF_WRITE | FXF_CREAT | FXF_EXCL)
                                                              .no_attributes()
                                                              .bytes())};
        entry->replies.resize(2);
        // Set before the reply is known, because the server may create the file even if its answer
        // never arrives.
        entry->temporary_may_remain = true;
        _entries.push_back(std::move(entry));
    }
}

// Waits for one upload and removes its entry. A result other than replaced tells the caller how to
// carry on; not_sent covers both an unknown key and a cancelled entry.
SftpUploadsAhead::Ended SftpUploadsAhead::finish(const QString& key, const std::function<void(qint64)>& acknowledged) {
    Entry* entry = find(key);
    if (!entry) return Ended::not_sent;
    entry->acknowledged = acknowledged;
    // The other entries advance during this wait too, which is what keeps many files under way.
    pump_until([entry] { return entry->stage == Entry::Stage::ended; });
    const auto at =
        std::find_if(_entries.begin(), _entries.end(), [entry](const auto& one) { return one.get() == entry; });
    const std::unique_ptr<Entry> taken = std::move(*at);
    // Erased before the failure is thrown, so the same key can be sent ahead again.
    _entries.erase(at);
    if (taken->failure) std::rethrow_exception(taken->failure);
    // Reached unreported when the writes were confirmed before this turn came.
    if (taken->ended == Ended::replaced && !taken->reported && acknowledged) acknowledged(taken->size);
    return taken->ended;
}

// Brings every entry to its end but keeps the results, failures included, for finish() to collect.
void SftpUploadsAhead::settle() {
    pump_until([this] {
        return std::all_of(_entries.begin(), _entries.end(),
                           [](const auto& entry) { return entry->stage == Entry::Stage::ended; });
    });
}

QStringList SftpUploadsAhead::temporaries_under_way() const {
    QStringList temporaries;
    for (const auto& entry : _entries) {
        if (entry->temporary_may_remain) temporaries << entry->temporary;
    }
    return temporaries;
}

void SftpUploadsAhead::pump_until(const std::function<bool()>& done) {
    while (true) {
        for (bool moved = true; moved;) {
            moved = false;
            // step() stands left of the operator so that it runs for every entry, even after one
            // has moved.
            for (const auto& entry : _entries) moved = step(*entry) || moved;
        }
        // Checked before receiving: with nothing left to wait for, another receive would have no
        // reply to come.
        if (done()) return;
        _requests.receive_one();
    }
}

// Returns whether the entry moved. An entry awaiting no requests counts as complete, so an empty
// new file passes through the writing stage without a reply.
bool SftpUploadsAhead::step(Entry& entry) {
    if (entry.stage == Entry::Stage::ended) return false;
    bool complete = true;
    for (std::size_t i = 0; i < entry.awaiting.size(); ++i) {
        if (!entry.replies[i]) entry.replies[i] = _requests.take_arrived(entry.awaiting[i]);
        if (!entry.replies[i]) complete = false;
    }
    if (!complete) return false;
    try {
        switch (entry.stage) {
            case Entry::Stage::opening:
                opened(entry);
                break;
            case Entry::Stage::writing:
                written(entry);
                break;
            case Entry::Stage::renaming:
                renamed(entry);
                break;
            case Entry::Stage::ended:
                break;
        }
    } catch (...) {
        // Whatever the stage had sent before it failed is not waited for.
        for (std::size_t i = 0; i < entry.awaiting.size(); ++i) {
            if (!entry.replies[i]) _requests.forget(entry.awaiting[i]);
        }
        entry.stage = Entry::Stage::ended;
        entry.failure = std::current_exception();
    }
    if (entry.stage == Entry::Stage::ended) entry.contents.clear();
    return true;
}

// Decides from both replies whether to go on, then sends all the writes at once. The open is
// judged first so that the handle is known, and can be dropped, on every later exit.
void SftpUploadsAhead::opened(Entry& entry) {
    const SftpReply status = std::move(*entry.replies[0]);
    const SftpReply opened = std::move(*entry.replies[1]);
    entry.awaiting.clear();
    entry.replies.clear();
    std::optional<SftpError> refused;
    if (opened.type == FXP_HANDLE) {
        entry.handle = SftpMessageReader(opened.body).string();
    } else if (opened.type == FXP_STATUS) {
        refused = SftpStatus::error(opened.body, entry.what);
        entry.temporary_may_remain = false;
    } else {
        throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
    }
    if (!entry.wanted) return end(entry, Ended::not_sent);
    if (status.type == FXP_ATTRS) {
        entry.existing = SftpMessageReader(status.body).attributes();
    } else if (status.type != FXP_STATUS || SftpStatus::code(status.body) != SftpError::no_such_file) {
        drop(entry);
        if (status.type == FXP_STATUS) throw SftpStatus::error(status.body, entry.what);
        throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
    }
    const std::optional<SftpAttributes>& existing = entry.existing;
    // A rename would replace the link itself, not the file it points to.
    if (existing && existing->is_link()) return end(entry, Ended::replace_plainly);
    if (existing && !existing->is_regular_file()) {
        drop(entry);
        throw SftpError(SftpError::failure, (entry.what + ": not a regular file").toStdString());
    }
    if (!entry.handle) {
        // A folder that takes no new file may still let the old one be rewritten.
        if (existing && refused->is_permission_denied()) return end(entry, Ended::write_in_place);
        // Always set here, since the open gave either a handle or a refusal.
        throw *refused;
    }
    const QByteArray& handle = *entry.handle;
    // Grows both lists together, so they stay matched even if a later send throws.
    auto send = [&](quint8 type, const QByteArray& payload) {
        entry.awaiting.push_back(_requests.send_ahead(type, payload));
        entry.replies.emplace_back();
    };
    const std::optional<QByteArray> before =
        existing ? SftpKeptAttributes::before_data(handle, *existing) : std::nullopt;
    entry.leading = before.has_value();
    if (before) send(FXP_FSETSTAT, *before);
    // A file of 150 KiB goes out as blocks of 64, 64 and 22 KiB; an empty one sends no write.
    for (qint64 offset = 0; offset < entry.size; offset += kWriteBlock) {
        const qsizetype length = static_cast<qsizetype>(std::min(kWriteBlock, entry.size - offset));
        send(FXP_WRITE, SftpMessageWriter()
                            .string(handle)
                            .u64(static_cast<quint64>(offset))
                            .string(QByteArray::fromRawData(entry.contents.constData() + offset, length))
                            .bytes());
    }
    if (existing) {
        if (const std::optional<QByteArray> after = SftpKeptAttributes::after_data(handle, *existing)) {
            send(FXP_FSETSTAT, *after);
        }
    }
    entry.stage = Entry::Stage::writing;
}

// Checks the replies in the order sent, so the first refusal decides the outcome. Only when all
// are ok does it ask for the rename.
void SftpUploadsAhead::written(Entry& entry) {
    std::vector<std::optional<SftpReply>> replies = std::move(entry.replies);
    entry.awaiting.clear();
    entry.replies.clear();
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (replies[i]->type != FXP_STATUS) {
            drop(entry);
            throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
        }
        if (SftpStatus::code(replies[i]->body) == SftpError::ok) continue;
        // The old owner cannot be kept on a new file.
        if (i == 0 && entry.leading) return end(entry, Ended::write_in_place);
        drop(entry);
        throw SftpStatus::error(replies[i]->body, entry.what);
    }
    if (!entry.wanted) return end(entry, Ended::not_sent);
    // The last point at which the upload can be stopped with the target untouched. Both callbacks
    // may throw, and step() stores what they throw for finish().
    try {
        if (entry.acknowledged) {
            entry.reported = true;
            entry.acknowledged(entry.size);
        }
        if (entry.upload.committing) entry.upload.committing();
    } catch (...) {
        // A cancel: the old file stays.
        drop(entry);
        throw;
    }
    const QByteArray handle = *entry.handle;
    // The rename follows without waiting for the close, saving a round trip; renamed() judges both
    // replies.
    entry.awaiting = {_requests.send_ahead(FXP_CLOSE, SftpMessageWriter().string(handle).bytes()),
                      _requests.send_ahead(
                          FXP_EXTENDED, SftpRequestChannel::posix_rename(entry.temporary, entry.upload.remote_path))};
    entry.replies.resize(2);
    entry.stage = Entry::Stage::renaming;
}

void SftpUploadsAhead::renamed(Entry& entry) {
    const SftpReply closed = std::move(*entry.replies[0]);
    const SftpReply renamed = std::move(*entry.replies[1]);
    entry.awaiting.clear();
    entry.replies.clear();
    try {
        SftpRequestChannel::expect_ok(closed, "Cannot close a remote file");
        if (renamed.type == FXP_STATUS && SftpStatus::code(renamed.body) != SftpError::ok) {
            // A mount point or a server that denies renames: a plain put still writes the file.
            sftp_uploads_ahead_log.info("Cannot move a temporary to %s; writing it in place", entry.upload.remote_path);
            // The result tells the caller whether there was a file at the target to write over.
            return end(entry, entry.existing ? Ended::write_in_place : Ended::create_in_place);
        }
        SftpRequestChannel::expect_ok(renamed, "Cannot replace " + entry.upload.remote_path);
    } catch (...) {
        drop(entry);
        throw;
    }
    // Without this, end() would have drop() send a close and a remove for a temporary that has
    // already been moved.
    entry.handle.reset();
    entry.temporary_may_remain = false;
    end(entry, Ended::replaced);
}

// Ends an entry without an error. Whatever temporary is still open goes first, so callers need not
// drop it themselves.
void SftpUploadsAhead::end(Entry& entry, Ended how) {
    drop(entry);
    entry.ended = how;
    entry.stage = Entry::Stage::ended;
}

// Closes and removes the temporary without waiting for the replies. Taking the handle out first
// makes a second call harmless.
void SftpUploadsAhead::drop(Entry& entry) {
    if (!entry.handle) return;
    const QByteArray handle = *std::exchange(entry.handle, std::nullopt);
    try {
        _requests.forget(_requests.send(FXP_CLOSE, SftpMessageWriter().string(handle).bytes()));
        _requests.forget(_requests.send(FXP_REMOVE, SftpMessageWriter().path(entry.temporary).bytes()));
        // Reached only when both requests were sent; otherwise temporaries_under_way() goes on
        // listing the name.
        entry.temporary_may_remain = false;
    } catch (...) {
        // The channel is gone (a cancel closes it): another channel may remove the temporary.
    }
}

}  // namespace marivelt
