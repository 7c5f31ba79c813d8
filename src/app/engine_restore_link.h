#pragma once

#include "ui/settings/restore_sync_link.h"

namespace marivelt {

class ConfigManager;
class SyncEngine;

// The backup page's view of the running sync engine around a restore.
class EngineRestoreLink : public RestoreSyncLink {
public:
    EngineRestoreLink(SyncEngine& engine, const ConfigManager& config);

    bool is_signed_in() const override;
    void stop_auto_sync() override;
    void resume_auto_sync() override;
    QCoro::Task<> wait_for_idle() override;
    QCoro::Task<PushOutcome> force_push() override;

private:
    SyncEngine& _engine;
    const ConfigManager& _config;
};

}  // namespace marivelt
