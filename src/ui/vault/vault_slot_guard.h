#pragma once

#include "utils/logger.h"

#include <exception>
#include <utility>

namespace marivelt {

// Runs a vault-manager handler so that nothing it throws leaves the Qt slot: a failing
// record operation stops where it failed, is logged, and the list keeps its last build.
// Gives true when the handler ran through.
template <typename Action>
bool run_vault_guarded(const char* what, Action&& action) {
    try {
        std::forward<Action>(action)();
        return true;
    } catch (const std::exception& failure) {
        Logger("marivelt.ui.vault").exception(failure, "Vault action failed: %s", what);
    } catch (...) {
        Logger("marivelt.ui.vault").error("Vault action failed with a non-standard error: %s", what);
    }
    return false;
}

}  // namespace marivelt
