/*
 * Moves finished temporary files over their targets in batches, so that one sync can serve many
 * files on the same file system. Entries gather in waiting; a full batch goes to handed for a pool
 * job, or is committed at once when there is no pool. Results collect in earlier until commit()
 * returns and clears them. The mutex guards all of this shared state but is released during disk
 * work. A temporary must be completely written before it is added, because its data is flushed
 * once, before the rename.
 */
#include "protocols/sftp/local_replacements.h"

#include "protocols/sftp/name_bytes.h"
#include "utils/logger.h"

#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marivelt {

namespace {

const Logger local_replacements_log("marivelt.protocols.sftp.local_replacements");

QString replacement_failure(const QString& target, int error_number) {
    return "Cannot write " + NameBytes::display(target) + ": " + QString::fromLocal8Bit(std::strerror(error_number));
}

}  // namespace

LocalReplacements::LocalReplacements(QThreadPool* pool) : _pool(pool) {}

// Entries still queued are put in place here, but with no caller left to receive the failures they
// are only logged.
LocalReplacements::~LocalReplacements() {
    for (const QString& failure : commit().failures) local_replacements_log.error("%s", failure);
}

void LocalReplacements::add(const QString& temporary, const QString& target) {
    std::unique_lock lock(_shared->mutex);
    _shared->waiting.push_back({temporary, target});
    if (static_cast<qsizetype>(_shared->waiting.size()) < max_waiting) return;
    if (!_pool) {
        // put_in_place() locks the same mutex, so holding it here would deadlock.
        lock.unlock();
        put_in_place();
        return;
    }
    // Batches go in place in the order they filled: a later one may replace a file again.
    settle(*_shared, lock);
    // settle() may release the lock, and another thread can take the waiting entries meanwhile.
    if (_shared->waiting.empty()) return;
    _shared->handed.swap(_shared->waiting);
    // The job captures _shared and not this, since it may start after the object is gone. If
    // settle() has already taken the batch, the job finds handed empty and returns.
    _pool->start([shared = _shared] {
        std::unique_lock job_lock(shared->mutex);
        commit_handed(*shared, job_lock);
    });
}

// Returns with the lock held, nothing handed and no batch in progress. A batch the pool has not
// started is committed on the calling thread, so a busy pool cannot block the caller.
void LocalReplacements::settle(Shared& shared, std::unique_lock<std::mutex>& lock) {
    while (!shared.handed.empty() || shared.committing) {
        if (!shared.handed.empty()) {
            commit_handed(shared, lock);
        } else {
            shared.settled.wait(lock);
        }
    }
}

// Needs the lock held on entry and holds it again on return. Since add() fills handed only after
// settle(), no other handed batch is being committed at this point.
void LocalReplacements::commit_handed(Shared& shared, std::unique_lock<std::mutex>& lock) {
    if (shared.handed.empty()) return;
    std::vector<Waiting> batch;
    batch.swap(shared.handed);
    shared.committing = true;
    // Keeps size() steady: with 3 entries taken, handed drops to 0 while in_flight becomes 3.
    shared.in_flight = batch.size();
    lock.unlock();
    const Outcome outcome = commit_entries(batch);
    lock.lock();
    shared.earlier.moved += outcome.moved;
    shared.earlier.failures += outcome.failures;
    shared.committing = false;
    shared.in_flight = 0;
    shared.settled.notify_all();
}

void LocalReplacements::put_in_place() {
    {
        std::unique_lock lock(_shared->mutex);
        settle(*_shared, lock);
        if (_shared->waiting.empty()) return;
    }
    const Outcome outcome = commit_waiting();
    std::lock_guard lock(_shared->mutex);
    _shared->earlier.moved += outcome.moved;
    _shared->earlier.failures += outcome.failures;
}

LocalReplacements::Outcome LocalReplacements::commit() {
    {
        std::unique_lock lock(_shared->mutex);
        settle(*_shared, lock);
    }
    Outcome outcome = commit_waiting();
    std::lock_guard lock(_shared->mutex);
    outcome.moved += _shared->earlier.moved;
    // Earlier failures come first, so the list follows the order of the batches.
    outcome.failures = _shared->earlier.failures + outcome.failures;
    _shared->earlier = {};
    return outcome;
}

qsizetype LocalReplacements::size() const {
    std::lock_guard lock(_shared->mutex);
    return static_cast<qsizetype>(_shared->waiting.size() + _shared->handed.size() + _shared->in_flight);
}

LocalReplacements::Outcome LocalReplacements::commit_waiting() {
    std::vector<Waiting> waiting;
    {
        std::lock_guard lock(_shared->mutex);
        // The swap leaves an empty list, so add() can go on queueing during the disk work.
        waiting.swap(_shared->waiting);
    }
    return commit_entries(waiting);
}

// The first pass flushes data and the second renames, so a target is not replaced by contents that
// have yet to reach the disk. With five files on two file systems, two syncfs calls are enough if
// both succeed.
LocalReplacements::Outcome LocalReplacements::commit_entries(const std::vector<Waiting>& waiting) {
    Outcome outcome;
    QStringList& failures = outcome.failures;
    std::set<dev_t> synced;
    std::set<size_t> unsynced;  // entries whose file system could not be synced stay as they were
    for (size_t i = 0; i < waiting.size(); ++i) {
        const QByteArray temporary = NameBytes::encode_local(waiting[i].temporary);
        struct stat status {};
        if (::stat(temporary.constData(), &status) != 0) {
            failures << replacement_failure(waiting[i].target, errno);
            unsynced.insert(i);
            continue;
        }
        if (synced.count(status.st_dev)) continue;
        const int fd = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) {
            // Saved because the close() below may overwrite errno.
            const int error_number = errno;
            if (fd >= 0) ::close(fd);
            // One file system that will not sync: each of its files is synced by itself instead.
            const int own = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
            // The device is not added to synced, so the next file on it tries syncfs again before
            // falling back to its own fdatasync.
            if (own < 0 || ::fdatasync(own) != 0) {
                failures << replacement_failure(waiting[i].target, own < 0 ? errno : error_number);
                unsynced.insert(i);
            }
            if (own >= 0) ::close(own);
            continue;
        }
        ::close(fd);
        synced.insert(status.st_dev);
    }
    for (size_t i = 0; i < waiting.size(); ++i) {
        const QByteArray temporary = NameBytes::encode_local(waiting[i].temporary);
        // The old target stays untouched and only the temporary is removed.
        if (unsynced.count(i)) {
            ::unlink(temporary.constData());
            continue;
        }
        // Renames run in queue order, so when two entries share a target the later one wins. A
        // target on another file system makes rename fail and is reported.
        if (::rename(temporary.constData(), NameBytes::encode_local(waiting[i].target).constData()) != 0) {
            failures << replacement_failure(waiting[i].target, errno);
            ::unlink(temporary.constData());
        } else {
            ++outcome.moved;
        }
    }
    return outcome;
}

}  // namespace marivelt
