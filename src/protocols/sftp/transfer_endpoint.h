#pragma once

#include "protocols/sftp/queued_upload.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace marivelt {

// The two file transfers of a session, as the transfer queue drives them. `progress` runs on
// a worker thread with the bytes done and the total; when it throws, the transfer stops with
// that exception and leaves the target as it was.
class TransferEndpoint {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    virtual ~TransferEndpoint() = default;

    virtual QCoro::Task<> download(QString remote_path, QString local_path, Progress progress = {}) = 0;
    virtual QCoro::Task<> upload(QString local_path, QString remote_path, Progress progress = {}) = 0;
    // A download of a batch that finish_batch() ends: a file it replaces may be put in place only
    // then, so that the batch pays for its replacements' sync once.
    virtual QCoro::Task<> download_in_batch(QString remote_path, QString local_path, Progress progress = {}) {
        return download(std::move(remote_path), std::move(local_path), std::move(progress));
    }
    // The downloads queued after the next one, in order: their files may be opened early.
    virtual void expect_downloads(QStringList remote_paths) { (void)remote_paths; }
    // An upload of the queue, which may have been sent ahead while the ones before it ran.
    virtual QCoro::Task<> upload_in_batch(QueuedUpload upload, Progress progress = {}) {
        return this->upload(std::move(upload.local_path), std::move(upload.remote_path), std::move(progress));
    }
    // The uploads queued after the next one, in order, up to the next download: they may be sent
    // ahead, each up to its `committing`.
    virtual void expect_uploads(std::vector<QueuedUpload> uploads) { (void)uploads; }
    struct BatchOutcome {
        int moved = 0;         // replacements put in place now
        QStringList failures;  // replacements left undone, one text each
    };
    // Puts the replacements of the batch's downloads in place.
    virtual QCoro::Task<BatchOutcome> finish_batch() { co_return BatchOutcome{}; }
    // Makes the running transfer fail at once, for a cancel while the server does not answer
    // (and so `progress` is not called); nothing where that cannot be done alone.
    virtual void abort_transfer() {}
};

}  // namespace marivelt
