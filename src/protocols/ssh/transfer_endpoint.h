#pragma once

#include <QString>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <functional>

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
    // Makes the running transfer fail at once, for a cancel while the server does not answer
    // (and so `progress` is not called); nothing where that cannot be done alone.
    virtual void abort_transfer() {}
};

}  // namespace marivelt
