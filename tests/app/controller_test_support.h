#pragma once

#include "app/application_controller.h"
#include "app/config.h"
#include "utils/worker_pool.h"

#include <QTemporaryDir>

namespace marivelt::test {

// Runs the start-up steps up to the core services, with the master password prompt the
// controller was built with.
inline void start_core_services(ApplicationController& controller) {
    controller.open_database();
    controller.initialise_vault();
    controller.create_credential_store();
    controller.ask_master_password();
    controller.create_core_services();
}

// A controller over a fresh data folder, started up to the core services; its master
// password prompt declines.
struct StartedController {
    QTemporaryDir dir;
    ConfigManager config{dir.path()};
    WorkerPool workers;
    ApplicationController controller{config, workers, [](CredentialStore&) { return false; }};

    StartedController() { start_core_services(controller); }
};

}  // namespace marivelt::test
