#pragma once

#include <qcoro/qcorotask.h>

#include <vector>

namespace marivelt {

// The uploads a run's payload cycles left running. The run goes on beside them and
// awaits them all before it ends, however it ends: each one holds its cycle's data.
class PendingUploads {
public:
    void add(QCoro::Task<> upload);
    // Awaits every upload, whatever each does; then raises the first failure.
    QCoro::Task<> finish();

private:
    std::vector<QCoro::Task<>> _uploads;
};

}  // namespace marivelt
