#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace marivelt {

// What the backup page needs of cloud sync around a restore. The sync engine is reached
// through it, so a build or a test without the engine leaves it out: then a restore
// never uploads.
class RestoreSyncLink {
public:
    // How a force push ended.
    struct PushOutcome {
        enum class Kind { PUSHED, SKIPPED, FAILED };
        Kind kind = Kind::FAILED;
        QString reason;  // why it was skipped, or the failure's text
    };

    virtual ~RestoreSyncLink() = default;

    // The engine has a provider and it is signed in.
    virtual bool is_signed_in() const = 0;
    virtual void stop_auto_sync() = 0;
    // Starts automatic sync again as configured (after a restore that replaced nothing).
    virtual void resume_auto_sync() = 0;
    // Ends when no sync run is in progress any more.
    virtual QCoro::Task<> wait_for_idle() = 0;
    // Replaces the cloud copy with the local data.
    virtual QCoro::Task<PushOutcome> force_push() = 0;
};

}  // namespace marivelt
