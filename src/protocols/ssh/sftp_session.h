#pragma once

#include "protocols/ssh/async_lock.h"
#include "protocols/ssh/file_entry.h"
#include "protocols/ssh/sftp_client.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace marivelt {

class SSHTransport;
class WorkerPool;

// Asynchronous file operations over the transport of a connected SSHConnection. Each
// operation runs its blocking SFTP calls as one job on the worker pool while the
// session's lock is held, so the calls of one session run one at a time, in the order
// they asked for the lock; the lock is held until the job has returned even when the
// awaiting task was dropped. Tasks may outlive the session object.
class SFTPSession {
public:
    using Progress = SftpClient::Progress;
    static constexpr qint64 default_max_read = 5242880;

    SFTPSession(std::shared_ptr<SSHTransport> transport, WorkerPool& workers);
    ~SFTPSession();

    SFTPSession(const SFTPSession&) = delete;
    SFTPSession& operator=(const SFTPSession&) = delete;

    QCoro::Task<> open();
    // Closes the SFTP channel (not the SSH connection); does not wait for the lock, so a
    // running operation fails.
    QCoro::Task<> close();
    bool is_open() const;
    QString cwd() const;

    QCoro::Task<QList<FileEntry>> list_dir(QString path = {});
    QCoro::Task<QString> cd(QString path);
    QCoro::Task<> mkdir(QString path);
    QCoro::Task<> rmdir(QString path);
    QCoro::Task<> rmdir_recursive(QString path);
    QCoro::Task<> download(QString remote_path, QString local_path, Progress progress = {});
    QCoro::Task<> upload(QString local_path, QString remote_path, Progress progress = {});
    // Removes one file, or a link itself.
    QCoro::Task<> remove(QString path);
    QCoro::Task<> rename(QString old_path, QString new_path);
    QCoro::Task<QByteArray> read_file(QString remote_path, qint64 max_size = default_max_read);
    QCoro::Task<> write_file(QString remote_path, QByteArray data);
    QCoro::Task<std::optional<SftpAttributes>> stat(QString path);
    QCoro::Task<> chmod(QString path, quint32 mode);

    // "drwxr-xr-x"; the type letter as a long listing shows it.
    static QString format_permissions(quint32 mode);
    // The entry for `name` listed in `directory`.
    static FileEntry make_entry(const QString& directory, const QString& name, const SftpAttributes& attributes);

private:
    struct State {
        AsyncLock lock;
        std::shared_ptr<SftpClient> client;  // GUI thread
        QString cwd = QStringLiteral("/");
    };

    QString absolute(const QString& path) const;

    template <typename F>
    static auto locked(std::shared_ptr<State> state, WorkerPool& workers, F work)
        -> QCoro::Task<std::invoke_result_t<F, SftpClient&>>;

    std::shared_ptr<SSHTransport> _transport;
    WorkerPool& _workers;
    std::shared_ptr<State> _state;
};

}  // namespace marivelt
