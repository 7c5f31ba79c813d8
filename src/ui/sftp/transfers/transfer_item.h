#pragma once

#include "ui/sftp/transfers/transfer_cancel.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace marivelt {

// One row of the transfer queue: a single file moving in one direction.
struct TransferItem {
    enum class State { queued, transferring, done, cancelled, failed };

    QString id;
    std::uint64_t session_id = 0;
    bool upload = true;
    QString name;  // the local path's last part
    QString local_path;
    QString remote_path;
    State state = State::queued;
    int percent = 0;
    QString status = QStringLiteral("Queued");
    QString failure;  // the whole text of a failure, which the status shows cut short
    QString rate;     // pace and time left while transferring; empty otherwise
    // Set by the user's cancel; read by the worker thread at each progress report.
    std::shared_ptr<TransferCancel> cancel_flag = std::make_shared<TransferCancel>();

    bool is_finished() const { return state == State::done || state == State::cancelled || state == State::failed; }
    bool is_cancelled() const { return cancel_flag->requested(); }
    // Where the row stands in the list: running first, then waiting, then ended; by age within each.
    int rank() const { return state == State::transferring ? 0 : is_finished() ? 2 : 1; }
};

}  // namespace marivelt
