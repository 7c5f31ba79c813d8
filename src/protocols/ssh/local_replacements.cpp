/*
 * Collects finished temporaries and moves them over their targets in batches, with the data synced
 * to disk before the first move. add() queues a pair and starts a commit when the queue is full;
 * commit_waiting() takes the queue, syncs, then renames. Outcomes of commits the caller did not
 * ask for gather in _earlier until commit() hands them over with its own. The mutex guards the
 * queue and _earlier but is not held during disk work.
 */
#include "protocols/ssh/local_replacements.h"

#include "protocols/ssh/name_bytes.h"
#include "utils/logger.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marivelt {

namespace {

const Logger local_replacements_log("marivelt.protocols.ssh.local_replacements");

QString replacement_failure(const QString& target, int error_number) {
    return "Cannot write " + NameBytes::display(target) + ": " + QString::fromLocal8Bit(std::strerror(error_number));
}

}  // namespace

LocalReplacements::~LocalReplacements() {
    // Nobody is left to receive an outcome here, so its failures go to the log.
    for (const QString& failure : commit().failures) local_replacements_log.error("%s", failure);
}

void LocalReplacements::add(const QString& temporary, const QString& target) {
    {
        std::lock_guard lock(_mutex);
        _waiting.push_back({temporary, target});
        // The inner scope ends the lock before put_in_place(), which takes the same non-recursive
        // mutex again and would deadlock.
        if (static_cast<qsizetype>(_waiting.size()) < max_waiting) return;
    }
    put_in_place();
}

void LocalReplacements::put_in_place() {
    if (size() == 0) return;
    const Outcome outcome = commit_waiting();
    std::lock_guard lock(_mutex);
    _earlier.moved += outcome.moved;
    _earlier.failures += outcome.failures;
}

LocalReplacements::Outcome LocalReplacements::commit() {
    Outcome outcome = commit_waiting();
    std::lock_guard lock(_mutex);
    outcome.moved += _earlier.moved;
    // Failures of earlier batches come first, in the order the batches ran.
    outcome.failures = _earlier.failures + outcome.failures;
    _earlier = {};
    return outcome;
}

qsizetype LocalReplacements::size() const {
    std::lock_guard lock(_mutex);
    return static_cast<qsizetype>(_waiting.size());
}

LocalReplacements::Outcome LocalReplacements::commit_waiting() {
    std::vector<Waiting> waiting;
    {
        std::lock_guard lock(_mutex);
        // Taking the whole queue keeps the lock short; a file added during the sync belongs to the
        // next batch.
        waiting.swap(_waiting);
    }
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
        // One syncfs covers the temporaries of a whole device: 200 files on one file system need
        // 200 stat calls but a single sync.
        if (synced.count(status.st_dev)) continue;
        const int fd = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) {
            // Saved at once, since close() may change errno.
            const int error_number = errno;
            if (fd >= 0) ::close(fd);
            // One file system that will not sync: each of its files is synced by itself instead.
            const int own = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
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
    // Moves begin only after the sync pass and follow the order of add(), so of two entries for
    // one target the later contents end up in place.
    for (size_t i = 0; i < waiting.size(); ++i) {
        const QByteArray temporary = NameBytes::encode_local(waiting[i].temporary);
        if (unsynced.count(i)) {
            ::unlink(temporary.constData());
            continue;
        }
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
