#pragma once

#include "app/application_controller.h"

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

}  // namespace marivelt::test
