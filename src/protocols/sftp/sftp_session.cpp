/*
 * Runs the file operations of one SFTP session as coroutines whose blocking work goes to a worker
 * pool. Two lanes, each a client with a lock, share a State: calls such as list_dir() and rename()
 * go through locked() on the main lane, while uploads and downloads go through transferring(),
 * which opens a second channel and falls back to the main lane if refused. Both hand the lock to
 * run_holding(), which keeps it until the job has ended. close() and abort_transfer() take no
 * lock, so they can end a running job, and a lane's client may change across a co_await.
 */
#include "protocols/sftp/sftp_session.h"

#include "protocols/sftp/name_bytes.h"
#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/stale_temporaries.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <QDateTime>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <utility>

namespace marivelt {

namespace {

const Logger sftp_session_log("marivelt.protocols.sftp.sftp_session");

const char* const not_connected = "SFTP not connected";

// Downloads whose status and open are sent while one runs; each open holds a server handle until its turn.
constexpr int kOpensAhead = 16;

QString join(const QString& directory, const QString& name) {
    // The root already ends in a slash: "/" and "etc" give "/etc", not "//etc".
    return directory.endsWith('/') ? directory + name : directory + "/" + name;
}

// Removes, and leaves out of `entries`, the temporaries that interrupted uploads left in the folder.
void remove_stale_temporaries(SftpClient& client, QList<FileEntry>& entries) {
    const QDateTime now = QDateTime::currentDateTime();
    // An entry leaves the list only once the server has removed it, so one that cannot be deleted
    // still shows up.
    entries.removeIf([&](const FileEntry& entry) {
        // make_entry() leaves the permissions empty and the time unset when the server sent none;
        // such an entry is not taken for a temporary.
        if (!entry.permissions.startsWith('-') || !entry.modified) return false;
        if (!StaleTemporaries::is_stale(entry.name, *entry.modified, now)) return false;
        try {
            client.remove(entry.path);
        } catch (const std::exception& error) {
            sftp_session_log.warning("Cannot remove the stale temporary %s: %s", entry.path, error.what());
            return false;
        }
        sftp_session_log.info("Removed the stale upload temporary %s", entry.path);
        return true;
    });
}

// The folder a local path is in, once per session: the first download into it sweeps it.
bool first_time_in(QSet<QString>& swept, const QString& local_path) {
    const QString folder = QFileInfo(local_path).absolutePath();
    if (swept.contains(folder)) return false;
    swept.insert(folder);
    return true;
}

}  // namespace

// Holds a lane's lock from the moment it is taken until the hold ends, on whatever path. Ended on
// the GUI thread, it hands the lock on at once; ended in a worker job, it posts the release to the
// GUI thread, after the job's last step even when the job never runs. The posted call takes the
// state along, so the last reference never drops on a worker thread.
class SFTPSession::LaneHold {
public:
    // The lane lies inside the State, so the task keeps `state` by value: the lock stays valid
    // while it waits for its turn.
    static QCoro::Task<LaneHold> take(std::shared_ptr<State> state, Lane& lane) {
        co_await lane.lock.acquire();
        co_return LaneHold(std::move(state), lane);
    }
    // Moving empties the other hold's _state, which turns its release() into a no-op; the lock is
    // thus released once however often the hold is passed on.
    LaneHold(LaneHold&& other) noexcept : _state(std::move(other._state)), _lane(other._lane) {}
    LaneHold(const LaneHold&) = delete;
    LaneHold& operator=(const LaneHold&) = delete;
    LaneHold& operator=(LaneHold&&) = delete;
    ~LaneHold() { release(); }

    Lane& lane() const { return *_lane; }

    void release() {
        if (!_state) return;
        QObject* context = _lane->lock.context();
        if (QThread::currentThread() == context->thread()) {
            // Keeps the State, and the lock in it, alive until the lock's release() has returned,
            // even if this was the last reference.
            const std::shared_ptr<State> state = std::move(_state);
            _lane->lock.release();
            return;
        }
        QMetaObject::invokeMethod(
            context, [state = std::move(_state), lane = _lane] { lane->lock.release(); }, Qt::QueuedConnection);
    }

private:
    LaneHold(std::shared_ptr<State> state, Lane& lane) : _state(std::move(state)), _lane(&lane) {}

    std::shared_ptr<State> _state;
    Lane* _lane;
};

template <typename F>
auto SFTPSession::run_holding(LaneHold hold, WorkerPool& workers, F work)
    -> QCoro::Task<std::invoke_result_t<F, SftpClient&>> {
    // The job's own reference keeps the client alive when close() or abort_transfer() empties the
    // lane under it.
    std::shared_ptr<SftpClient> client = hold.lane().client;
    if (!client) throw StateError(not_connected);
    // Released when the job ends, not when this task ends: a dropped task must not let
    // the next call start while this one still runs.
    auto job = [client, work = std::move(work), hold = std::move(hold)]() mutable {
        // A local is destroyed after the return value is built, so the lock passes on only when
        // the work is done, whether it returned or threw.
        const LaneHold ending = std::move(hold);
        return work(*client);
    };
    QCoro::Task<std::invoke_result_t<F, SftpClient&>> running = workers.run(std::move(job));
    co_return co_await std::move(running);
}

// Runs `work` on the main lane, first putting a new client in place when the old one's channel has
// ended. If that fails, the job still gets the old client and its error reaches the caller.
template <typename F>
auto SFTPSession::locked(std::shared_ptr<State> state, WorkerPool& workers, F work)
    -> QCoro::Task<std::invoke_result_t<F, SftpClient&>> {
    using Result = std::invoke_result_t<F, SftpClient&>;
    LaneHold hold = co_await LaneHold::take(state, state->main);
    // A channel closed under a request the server never answered (the open of a FIFO) or by the
    // server leaves the calls after it to a new one, while the connection lasts.
    const std::shared_ptr<SftpClient> ended = state->main.client;
    const std::shared_ptr<SSHTransport> transport = state->transport.lock();
    if (ended && ended->is_closed() && transport && transport->is_active()) {
        auto reopen = [transport, checks = state->read_checks] {
            return std::make_shared<SftpClient>(transport, checks);
        };
        try {
            std::shared_ptr<SftpClient> reopened = co_await workers.run(std::move(reopen));
            // close() takes no lock, so the lane may have been emptied during the wait. Only the
            // client seen before it may be replaced; otherwise a closed session would get a live
            // channel again.
            if (state->main.client == ended) {
                state->main.client = reopened;
                sftp_session_log.info("Opened a new SFTP channel in place of one that had ended");
            } else {
                reopened->close();  // the session was closed meanwhile
            }
        } catch (const std::exception& error) {
            sftp_session_log.warning("Cannot open a new SFTP channel: %s", error.what());
        }
    }
    QCoro::Task<Result> job = run_holding(std::move(hold), workers, std::move(work));
    co_return co_await job;
}

// Runs `work` on the transfer lane, opening its channel when there is none. After a failure it
// deletes the temporaries the client left behind and then throws the original error.
QCoro::Task<> SFTPSession::transferring(std::shared_ptr<State> state, std::shared_ptr<SSHTransport> transport,
                                        WorkerPool& workers, std::function<void(SftpClient&)> work) {
    LaneHold hold = co_await LaneHold::take(state, state->transfers);
    if (!state->main.client) throw StateError(not_connected);
    // A channel closed under a stuck request, or by the server, is of no more use.
    if (state->transfers.client && state->transfers.client->is_closed()) state->transfers.client.reset();
    if (!state->transfers.client && !state->transfer_lane_refused) {
        auto open_channel = [transport, checks = state->read_checks] {
            return std::make_shared<SftpClient>(transport, checks);
        };
        std::shared_ptr<SftpClient> opened;
        try {
            opened = co_await workers.run(std::move(open_channel));
        } catch (const IoError& error) {
            sftp_session_log.info("Server refused a second SFTP channel (%s); transfers share the first", error.what());
            // Spares later transfers a new attempt; open() clears the flag.
            state->transfer_lane_refused = true;
        }
        if (opened && !state->main.client) {  // closed while the channel opened
            opened->close();
            throw StateError(not_connected);
        }
        state->transfers.client = opened;
    }
    if (!state->transfers.client) {
        // Let go before locked() takes the main lane, so that no task waits for one lane while
        // holding the other.
        hold.release();
        QCoro::Task<> shared = locked(state, workers, std::move(work));
        co_await shared;
        co_return;
    }
    // abort_transfer() empties the lane, but the client is still needed to name its abandoned
    // temporaries.
    std::shared_ptr<SftpClient> lane_client = state->transfers.client;
    // The error is carried out of the handler because C++ allows no co_await inside a catch block,
    // and the removal below needs one.
    std::exception_ptr failure;
    try {
        QCoro::Task<> job = run_holding(std::move(hold), workers, std::move(work));
        co_await job;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A cancel closed the lane under replacements: their temporaries go through the first lane.
    const QStringList leftovers = lane_client->abandoned_temporaries();
    if (!leftovers.isEmpty() && state->main.client) {
        try {
            QCoro::Task<> removal = locked(state, workers, [leftovers](SftpClient& client) {
                for (const QString& leftover : leftovers) {
                    try {
                        client.remove(leftover);
                    } catch (const SftpError& error) {
                        // An upload sent ahead may have renamed its temporary just before the channel closed.
                        if (!error.is_not_found()) throw;
                    }
                }
            });
            co_await removal;
        } catch (const std::exception& error) {
            // A failed clean-up is only logged, so that the caller sees why the transfer itself
            // failed.
            sftp_session_log.warning("Cannot remove the temporaries %s: %s", leftovers.join(", "), error.what());
        }
    }
    std::rethrow_exception(failure);
}

SFTPSession::SFTPSession(std::shared_ptr<SSHTransport> transport, WorkerPool& workers)
    : _transport(std::move(transport)), _workers(workers), _state(std::make_shared<State>()) {
    _state->transport = _transport;
    // A full batch of replacements goes in place on the pool while the downloads go on.
    _state->replacements = std::make_shared<LocalReplacements>(&_workers.thread_pool());
}

// Closing the channels makes running jobs fail instead of waiting on the server; the State lives
// on until the last of them has let go.
SFTPSession::~SFTPSession() {
    if (_state->main.client) _state->main.client->close();
    if (_state->transfers.client) _state->transfers.client->close();
}

// Reaches only channels opened later: the checks are copied when a client is made.
void SFTPSession::set_read_checks(SftpReadChecks checks) {
    _state->read_checks = std::move(checks);
}

// Tells that a client is set, not that its channel still works; an ended channel keeps its client
// until locked() replaces it.
bool SFTPSession::is_open() const {
    return _state->main.client != nullptr;
}

QString SFTPSession::cwd() const {
    return _state->cwd;
}

QString SFTPSession::absolute(const QString& path) const {
    return path.startsWith('/') ? path : join(_state->cwd, path);
}

QCoro::Task<> SFTPSession::open() {
    // Copies for the coroutine frame: nothing after the first co_await touches `this`, so the task
    // does not depend on the session object.
    std::shared_ptr<State> state = _state;
    WorkerPool& workers = _workers;
    std::shared_ptr<SSHTransport> transport = _transport;
    LaneHold hold = co_await LaneHold::take(state, state->main);
    struct Opened {
        std::shared_ptr<SftpClient> client;
        QString cwd;
    };
    auto job = [transport, checks = state->read_checks] {
        Opened opened;
        opened.client = std::make_shared<SftpClient>(transport, checks);
        try {
            // A server that cannot resolve "." still gives a usable session, starting at the root.
            opened.cwd = opened.client->realpath(".");
        } catch (const IoError&) {
            opened.cwd = "/";
        }
        return opened;
    };
    const Opened opened = co_await workers.run(std::move(job));
    // Set only after the channel is open, so a failed open() leaves the session as it was.
    state->main.client = opened.client;
    state->transfer_lane_refused = false;
    state->cwd = opened.cwd;
    hold.release();
    sftp_session_log.info("SFTP session opened, cwd=%s", opened.cwd);
}

// Takes no lock, as the running job may hold it for as long as the server stays silent. Closing
// the channel ends the job's wait, and the job's own reference keeps the client object until then.
QCoro::Task<> SFTPSession::close() {
    for (Lane* lane : {&_state->main, &_state->transfers}) {
        if (!lane->client) continue;
        lane->client->close();
        lane->client.reset();
    }
    co_return;
}

QCoro::Task<QList<FileEntry>> SFTPSession::list_dir(QString path) {
    if (!is_open()) co_return QList<FileEntry>{};
    const QString directory = path.isEmpty() ? _state->cwd : path;
    const bool sweep = !_state->swept_remote.contains(directory);
    if (sweep) _state->swept_remote.insert(directory);
    auto job = [directory, sweep](SftpClient& client) {
        QList<FileEntry> entries;
        for (const auto& [name, attributes] : client.read_dir(directory)) {
            if (name == "." || name == "..") continue;
            // Such a name would point elsewhere once joined: "../x" in "/srv" gives "/srv/../x".
            if (name.contains('/') || name.contains('\0')) {
                sftp_session_log.warning("Skipping a listing entry of %s whose name holds '/' or NUL", directory);
                continue;
            }
            // Raw bytes survive in the name, so the path names this very entry when sent back.
            entries.append(make_entry(directory, NameBytes::decode(name), attributes));
        }
        if (sweep) remove_stale_temporaries(client, entries);
        // Folders come first, then names regardless of case; names that differ only in case keep
        // the server's order.
        std::stable_sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
            if (a.is_dir != b.is_dir) return a.is_dir;
            return a.name.toLower() < b.name.toLower();
        });
        return entries;
    };
    co_return co_await locked(_state, _workers, std::move(job));
}

QCoro::Task<QString> SFTPSession::cd(QString path) {
    // A copy: the task's promise moves from whatever lvalue it is handed, which would empty the member.
    if (!is_open()) co_return QString(_state->cwd);
    std::shared_ptr<State> state = _state;
    const QString target = absolute(path);
    auto job = [target](SftpClient& client) {
        const QString resolved = client.realpath(target);
        const std::optional<SftpAttributes> attributes = client.stat(resolved);
        if (!attributes) throw SftpError(SftpError::no_such_file, (target + ": No such file").toStdString());
        // Without permissions in the reply the target is accepted as it is. Otherwise the type
        // bits decide: 0100644 masked with 0170000 gives 0100000, a regular file, and is refused.
        if (attributes->permissions && (*attributes->permissions & 0170000) != 0040000) {
            throw SftpError(SftpError::failure, (target + ": Not a directory").toStdString());
        }
        return resolved;
    };
    const QString resolved = co_await locked(state, _workers, std::move(job));
    // Reached only when the checks in the job passed, so a failed cd() leaves the working
    // directory unchanged.
    state->cwd = resolved;
    co_return resolved;
}

QCoro::Task<> SFTPSession::mkdir(QString path) {
    const QString target = absolute(path);
    auto job = [target](SftpClient& client) { client.mkdir(target); };
    co_await locked(_state, _workers, std::move(job));
    sftp_session_log.info("Created directory: %s", target);
}

QCoro::Task<> SFTPSession::rmdir(QString path) {
    auto job = [path](SftpClient& client) { client.rmdir(path); };
    co_await locked(_state, _workers, std::move(job));
    sftp_session_log.info("Removed directory: %s", path);
}

// Deletes depth first, because a folder must be empty before rmdir(). Each step takes the main
// lane anew, so other calls can run in between, and the first error stops the walk with part of
// the tree gone.
QCoro::Task<> SFTPSession::rmdir_recursive(QString path) {
    if (!is_open()) throw StateError(not_connected);
    const QList<FileEntry> entries = co_await list_dir(path);
    for (const FileEntry& entry : entries) {
        if (entry.is_dir) {
            co_await rmdir_recursive(entry.path);
        } else {
            // An entry whose mode says link does not count as a folder in make_entry(), so the
            // link itself is deleted and its target is not entered.
            co_await remove(entry.path);
        }
    }
    co_await rmdir(path);
    sftp_session_log.info("Removed directory tree: %s", path);
}

QCoro::Task<> SFTPSession::download(QString remote_path, QString local_path, Progress progress) {
    // A replacement of the batch must not land on this file after it.
    const bool sweep = first_time_in(_state->swept_local, local_path);
    std::function<void(SftpClient&)> job = [remote_path, local_path, progress, sweep,
                                            batch = _state->replacements](SftpClient& client) {
        batch->put_in_place();
        if (sweep) StaleTemporaries::remove_local(QFileInfo(local_path).absolutePath(), QDateTime::currentDateTime());
        client.download(remote_path, local_path, progress);
    };
    QCoro::Task<> task = transferring(_state, _transport, _workers, std::move(job));
    co_await task;
    sftp_session_log.info("Downloaded %s -> %s", remote_path, local_path);
}

QCoro::Task<> SFTPSession::download_in_batch(QString remote_path, QString local_path, Progress progress) {
    // Asked here and not in the job, since the set of swept folders is touched only outside the
    // worker jobs.
    const bool sweep = first_time_in(_state->swept_local, local_path);
    std::vector<QString> ahead = downloads_ahead(remote_path);
    std::function<void(SftpClient&)> job = [remote_path, local_path, progress, sweep, ahead,
                                            batch = _state->replacements](SftpClient& client) {
        if (sweep) StaleTemporaries::remove_local(QFileInfo(local_path).absolutePath(), QDateTime::currentDateTime());
        client.open_ahead(ahead);
        // The raw pointer is valid for the call because the job holds `batch` itself;
        // finish_batch() commits what the batch still has.
        client.download(remote_path, local_path, progress, batch.get());
    };
    QCoro::Task<> task = transferring(_state, _transport, _workers, std::move(job));
    co_await task;
    sftp_session_log.info("Downloaded %s -> %s", remote_path, local_path);
}

void SFTPSession::expect_downloads(QStringList remote_paths) {
    _state->upcoming = std::move(remote_paths);
}

// The current file comes first and is skipped in the list. The check runs before each addition, so
// it stops at 17 paths: the current one and kOpensAhead more.
std::vector<QString> SFTPSession::downloads_ahead(const QString& current) const {
    std::vector<QString> paths{current};
    for (const QString& path : _state->upcoming) {
        if (static_cast<int>(paths.size()) > kOpensAhead) break;
        if (path != current) paths.push_back(path);
    }
    return paths;
}

// Goes straight to the pool and takes no lane, so it does not wait for a download still running.
QCoro::Task<TransferEndpoint::BatchOutcome> SFTPSession::finish_batch() {
    std::shared_ptr<LocalReplacements> batch = _state->replacements;
    auto commit = [batch] { return batch->commit(); };
    QCoro::Task<LocalReplacements::Outcome> committing = _workers.run(std::move(commit));
    const LocalReplacements::Outcome outcome = co_await committing;
    co_return BatchOutcome{outcome.moved, outcome.failures};
}

QCoro::Task<> SFTPSession::upload(QString local_path, QString remote_path, Progress progress) {
    // An upload sends what a download of the batch has just fetched, not the file it replaces.
    std::function<void(SftpClient&)> job = [local_path, remote_path, progress,
                                            batch = _state->replacements](SftpClient& client) {
        batch->put_in_place();
        client.upload(local_path, remote_path, progress);
    };
    QCoro::Task<> task = transferring(_state, _transport, _workers, std::move(job));
    co_await task;
    sftp_session_log.info("Uploaded %s -> %s", local_path, remote_path);
}

QCoro::Task<> SFTPSession::upload_in_batch(QueuedUpload upload, Progress progress) {
    std::vector<QueuedUpload> ahead{upload};
    ahead.insert(ahead.end(), _state->upcoming_uploads.begin(), _state->upcoming_uploads.end());
    // Kept for the log line, since `upload` is moved into the job.
    const QString local_path = upload.local_path;
    const QString remote_path = upload.remote_path;
    std::function<void(SftpClient&)> job = [upload = std::move(upload), ahead = std::move(ahead), progress,
                                            batch = _state->replacements](SftpClient& client) {
        // What the uploads read is what the batch's downloads fetched, not the files they replace.
        batch->put_in_place();
        client.send_uploads_ahead(ahead);
        client.upload_queued(upload, progress);
    };
    QCoro::Task<> task = transferring(_state, _transport, _workers, std::move(job));
    co_await task;
    sftp_session_log.info("Uploaded %s -> %s", local_path, remote_path);
}

// Replaces the earlier list; an upload_in_batch() already started keeps its copy.
void SFTPSession::expect_uploads(std::vector<QueuedUpload> uploads) {
    _state->upcoming_uploads = std::move(uploads);
}

// Ends a running transfer by closing its channel; transferring() then sees the job fail and
// removes the leftovers. With no transfer channel open, as when transfers share the first, it does
// nothing.
void SFTPSession::abort_transfer() {
    std::shared_ptr<SftpClient> client = std::exchange(_state->transfers.client, nullptr);
    if (!client) return;
    sftp_session_log.info("Closing the transfer channel to end a cancelled transfer");
    client->close();
}

QCoro::Task<> SFTPSession::remove(QString path) {
    auto job = [path](SftpClient& client) { client.remove(path); };
    co_await locked(_state, _workers, std::move(job));
    sftp_session_log.info("Deleted: %s", path);
}

QCoro::Task<> SFTPSession::rename(QString old_path, QString new_path, bool replacing) {
    auto job = [old_path, new_path, replacing](SftpClient& client) {
        if (replacing) {
            client.rename_over(old_path, new_path);
        } else {
            client.rename(old_path, new_path);
        }
    };
    co_await locked(_state, _workers, std::move(job));
    sftp_session_log.info("Renamed %s -> %s", old_path, new_path);
}

// False also while the session is closed, as there is no client to ask.
bool SFTPSession::renames_over_existing() const {
    return _state->main.client && _state->main.client->renames_over();
}

QCoro::Task<bool> SFTPSession::exists(QString path) {
    if (!is_open()) throw StateError(not_connected);
    auto job = [path](SftpClient& client) {
        try {
            // lstat() looks at the link itself, so a dangling link counts as existing. Only
            // not-found means false; a refused permission, say, is thrown on rather than read as
            // absence.
            client.lstat(path);
            return true;
        } catch (const SftpError& error) {
            if (error.is_not_found()) return false;
            throw;
        }
    };
    co_return co_await locked(_state, _workers, std::move(job));
}

QCoro::Task<QByteArray> SFTPSession::read_file(QString remote_path, qint64 max_size) {
    auto job = [remote_path, max_size](SftpClient& client) { return client.read_file(remote_path, max_size); };
    co_return co_await locked(_state, _workers, std::move(job));
}

QCoro::Task<> SFTPSession::write_file(QString remote_path, QByteArray data) {
    const qsizetype size = data.size();
    auto job = [remote_path, data](SftpClient& client) { client.write_file(remote_path, data); };
    co_await locked(_state, _workers, std::move(job));
    sftp_session_log.info("Written %d bytes to %s", static_cast<long long>(size), remote_path);
}

QCoro::Task<std::optional<SftpAttributes>> SFTPSession::stat(QString path) {
    if (!is_open()) co_return std::nullopt;
    auto job = [path](SftpClient& client) { return client.stat(path); };
    co_return co_await locked(_state, _workers, std::move(job));
}

QCoro::Task<> SFTPSession::chmod(QString path, quint32 mode) {
    auto job = [path, mode](SftpClient& client) { client.chmod(path, mode); };
    co_await locked(_state, _workers, std::move(job));
    sftp_session_log.info("chmod %o %s", mode, path);
}

// Builds the ten characters `ls -l` shows: 0040755 gives "drwxr-xr-x" and 0100644 gives
// "-rw-r--r--". Set-id and sticky bits are not shown, so 0104755 reads "-rwxr-xr-x".
QString SFTPSession::format_permissions(quint32 mode) {
    QString text;
    switch (mode & 0170000) {
        case 0040000:
            text = "d";
            break;
        case 0120000:
            text = "l";
            break;
        case 0060000:
            text = "b";
            break;
        case 0020000:
            text = "c";
            break;
        case 0010000:
            text = "p";
            break;
        case 0140000:
            text = "s";
            break;
        default:
            text = "-";
            break;
    }
    // Owner, group and others in turn: for 0754 the shifts 6, 3 and 0 give 7, 5 and 4, so "rwx",
    // "r-x" and "r--".
    for (int shift = 6; shift >= 0; shift -= 3) {
        const quint32 bits = (mode >> shift) & 7;
        text += bits & 4 ? 'r' : '-';
        text += bits & 2 ? 'w' : '-';
        text += bits & 1 ? 'x' : '-';
    }
    return text;
}

FileEntry SFTPSession::make_entry(const QString& directory, const QString& name, const SftpAttributes& attributes) {
    FileEntry entry;
    entry.name = name;
    entry.path = join(directory, name);
    entry.size = static_cast<qint64>(attributes.size.value_or(0));
    const quint32 mode = attributes.permissions.value_or(0);
    // With no mode, or a mode of 0, the type is unknown: the flags are left alone and the
    // permissions stay empty.
    if (mode != 0) {
        entry.is_dir = (mode & 0170000) == 0040000;
        entry.is_link = (mode & 0170000) == 0120000;
        entry.permissions = format_permissions(mode);
    }
    // A time of 0 is taken as not known, and `modified` stays unset.
    if (attributes.mtime && *attributes.mtime != 0) {
        entry.modified = QDateTime::fromSecsSinceEpoch(*attributes.mtime);
    }
    // The attributes carry numeric ids, so owner and group show numbers such as "1000", not names.
    if (attributes.uid) entry.owner = QString::number(*attributes.uid);
    if (attributes.gid) entry.group = QString::number(*attributes.gid);
    return entry;
}

}  // namespace marivelt
