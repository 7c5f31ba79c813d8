/*
 * Answers whether the vault is locked, from a fixed flag or by asking the credential store at each
 * call.
 */
#include "ui/vault/vault_lock_state.h"

#include "core/secrets/credential_store.h"

namespace marivelt {

VaultLockState VaultLockState::of(const CredentialStore* store) {
    VaultLockState state(true);
    state._store = store;
    state._live = store != nullptr;
    return state;
}

bool VaultLockState::locked() const {
    return _live ? !_store->is_unlocked() : _fixed_locked;
}

}  // namespace marivelt
