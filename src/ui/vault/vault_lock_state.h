#pragma once

namespace marivelt {

class CredentialStore;

// The tooltip of a section's "new" buttons while the vault is locked.
inline constexpr const char* VAULT_LOCKED_TOOLTIP = "Vault is locked — enter master password at startup";

// The lock state a vault section follows. Read when an action starts and at every reload, never kept: a sync
// that changed the vault key locks the store while the page is open, and the re-unlock opens it again.
// A section given a plain flag keeps that flag for its whole life.
class VaultLockState {
public:
    // A fixed state.
    VaultLockState(bool locked = false) : _fixed_locked(locked) {}  // NOLINT(google-explicit-constructor)
    // The store's state as it is at each reading; locked without a store.
    static VaultLockState of(const CredentialStore* store);

    bool locked() const;

private:
    const CredentialStore* _store = nullptr;
    bool _live = false;
    bool _fixed_locked = false;
};

}  // namespace marivelt
