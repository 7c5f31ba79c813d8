#pragma once

#include "protocols/sftp/file_entry.h"
#include "protocols/sftp/local_replacements.h"
#include "protocols/sftp/sftp_client.h"
#include "protocols/sftp/transfer_endpoint.h"
#include "protocols/ssh/async_lock.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace marivelt {

class SSHTransport;
class WorkerPool;

// Asynchronous file operations over the transport of a connected SSHConnection. Each
// operation runs its blocking SFTP calls as one job on the worker pool while its lane's
// lock is held, so the calls of one lane run one at a time, in the order they asked for
// the lock; the lock is held until the job has returned even when the awaiting task was
// dropped. Tasks may outlive the session object.
//
// There are two lanes so that browsing does not wait for a whole transfer: download and
// upload run on a second SFTP channel of the same transport, opened at the first
// transfer; everything else runs on the first. When the server refuses another channel,
// transfers share the first lane.
class SFTPSession : public TransferEndpoint {
public:
    using Progress = TransferEndpoint::Progress;
    static constexpr qint64 default_max_read = 5242880;

    SFTPSession(std::shared_ptr<SSHTransport> transport, WorkerPool& workers);
    ~SFTPSession() override;

    SFTPSession(const SFTPSession&) = delete;
    SFTPSession& operator=(const SFTPSession&) = delete;

    // For the channels opened from now on.
    void set_read_checks(SftpReadChecks checks);
    QCoro::Task<> open();
    // Closes both SFTP channels (not the SSH connection); does not wait for the locks, so
    // a running operation fails.
    QCoro::Task<> close();
    bool is_open() const;
    QString cwd() const;

    // The first listing of a folder in a session also removes the stale temporaries that interrupted
    // uploads of ours left there, and leaves them out of the result.
    QCoro::Task<QList<FileEntry>> list_dir(QString path = {});
    QCoro::Task<QString> cd(QString path);
    QCoro::Task<> mkdir(QString path);
    QCoro::Task<> rmdir(QString path);
    QCoro::Task<> rmdir_recursive(QString path);
    // The first download of a session into a local folder also removes the stale temporaries
    // that interrupted downloads left there.
    QCoro::Task<> download(QString remote_path, QString local_path, Progress progress = {}) override;
    QCoro::Task<> upload(QString local_path, QString remote_path, Progress progress = {}) override;
    QCoro::Task<> download_in_batch(QString remote_path, QString local_path, Progress progress = {}) override;
    void expect_downloads(QStringList remote_paths) override;
    // Sends the small files of the queued uploads ahead on the transfer channel while the one
    // before them runs, so many are under way at once; each is still reported at its own turn.
    QCoro::Task<> upload_in_batch(QueuedUpload upload, Progress progress = {}) override;
    void expect_uploads(std::vector<QueuedUpload> uploads) override;
    // Syncs and moves in place, on a worker, the files the batch's downloads replace.
    QCoro::Task<BatchOutcome> finish_batch() override;
    // Closes the transfer lane's channel, so that its running call fails now; the next transfer
    // opens a new one. Transfers that share the first lane are left to their progress report.
    void abort_transfer() override;
    // Removes one file, or a link itself.
    QCoro::Task<> remove(QString path);
    // With `replacing`, over an entry that already has the new name, which only a server offering
    // posix-rename does (see renames_over_existing()); otherwise a taken name is refused.
    QCoro::Task<> rename(QString old_path, QString new_path, bool replacing = false);
    // Whether a rename may replace an existing name on this server.
    bool renames_over_existing() const;
    // Whether something has this name, a dangling link included.
    QCoro::Task<bool> exists(QString path);
    QCoro::Task<QByteArray> read_file(QString remote_path, qint64 max_size = default_max_read);
    QCoro::Task<> write_file(QString remote_path, QByteArray data);
    QCoro::Task<std::optional<SftpAttributes>> stat(QString path);
    QCoro::Task<> chmod(QString path, quint32 mode);

    // "drwxr-xr-x"; the type letter as a long listing shows it.
    static QString format_permissions(quint32 mode);
    // The entry for `name` listed in `directory`.
    static FileEntry make_entry(const QString& directory, const QString& name, const SftpAttributes& attributes);

private:
    struct Lane {
        AsyncLock lock;
        std::shared_ptr<SftpClient> client;  // GUI thread
    };
    struct State {
        Lane main;
        Lane transfers;
        bool transfer_lane_refused = false;
        SftpReadChecks read_checks;
        std::weak_ptr<SSHTransport> transport;
        QString cwd = QStringLiteral("/");
        // Folders, remote and local, already rid of the stale temporaries of interrupted transfers.
        QSet<QString> swept_remote;
        QSet<QString> swept_local;
        // What the queue will download and upload next (GUI thread).
        QStringList upcoming;
        std::vector<QueuedUpload> upcoming_uploads;
        // The replacements of the downloads of the queue's running batch.
        std::shared_ptr<LocalReplacements> replacements = std::make_shared<LocalReplacements>();
    };

    class LaneHold;

    QString absolute(const QString& path) const;
    // `current` and the next upcoming downloads, for open_ahead.
    std::vector<QString> downloads_ahead(const QString& current) const;

    // Runs `work` on the first lane.
    template <typename F>
    static auto locked(std::shared_ptr<State> state, WorkerPool& workers, F work)
        -> QCoro::Task<std::invoke_result_t<F, SftpClient&>>;
    // Runs `work` on the transfer lane, opening its channel first when needed, or on the
    // first lane when the server refused that channel.
    static QCoro::Task<> transferring(std::shared_ptr<State> state, std::shared_ptr<SSHTransport> transport,
                                      WorkerPool& workers, std::function<void(SftpClient&)> work);
    // Runs `work` on the held lane's client; the hold ends when the job ends.
    template <typename F>
    static auto run_holding(LaneHold hold, WorkerPool& workers, F work)
        -> QCoro::Task<std::invoke_result_t<F, SftpClient&>>;

    std::shared_ptr<SSHTransport> _transport;
    WorkerPool& _workers;
    std::shared_ptr<State> _state;
};

}  // namespace marivelt
