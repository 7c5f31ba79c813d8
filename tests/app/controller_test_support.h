#pragma once

#include "app/application_controller.h"
#include "base/config.h"
#include "core/models/host.h"
#include "core/records/identity_manager.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "support/sshd_fixture.h"
#include "utils/worker_pool.h"

#include <QTemporaryDir>

namespace marivelt::test {

// Runs the start-up steps up to the core services, with the master password prompt the
// controller was built with; true when that prompt opened the vault.
inline bool start_core_services(ApplicationController& controller) {
    controller.open_database();
    controller.initialise_vault();
    controller.create_credential_store();
    const bool unlocked = controller.ask_master_password();
    controller.create_core_services();
    return unlocked;
}

// A master password prompt that sets "master", as a new user does.
inline bool set_master_password(CredentialStore& store) {
    store.set_master_password(QStringLiteral("master"));
    return true;
}

// Host "sandbox" on the fixture's sshd, logging in with its password identity.
inline std::int64_t add_sandbox_host(ApplicationController& controller, const SshdFixture& sshd) {
    const std::int64_t identity = controller.identities().create_identity(QStringLiteral("test"), sshd.user(),
                                                                          QStringLiteral("password"), sshd.password());
    Host host;
    host.label = QStringLiteral("sandbox");
    host.address = sshd.host();
    host.protocol = QStringLiteral("ssh");
    host.ssh_port = sshd.port();
    host.ssh_identity_id = identity;
    return controller.vault().hosts().create_host(host);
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
