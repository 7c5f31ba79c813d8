#pragma once

#include "core/models/credential.h"

#include <QPoint>
#include <QWidget>

#include <cstdint>

class QHBoxLayout;
class QPushButton;

namespace marivelt {

class WorkerPool;

class ConnectionPool;
class CredentialStore;
class IdentityManager;
class EmptyState;
class VaultItemList;
class Keychain;

// The Identities section of the vault: lists the stored identities, creates, edits and deletes them,
// reveals a stored password after the master password, and opens the master password change. It asks the
// store for the lock state each time an action runs.
class IdentitiesView : public QWidget {
    Q_OBJECT

public:
    IdentitiesView(CredentialStore& credential_store, IdentityManager& identities, Keychain& keychain,
                   WorkerPool& workers, QWidget* parent = nullptr);

    // Rebuilds the list from the stored identities.
    void refresh();
    // The live sessions, for the password view's clipboard notice.
    void set_connection_pool(const ConnectionPool* pool) { _connection_pool = pool; }

private:
    QWidget* build_toolbar();
    // The toolbar as the store's lock state is now: "Change Password" appears once the vault is open
    // and is off while it is locked.
    void show_lock_state();
    bool check_unlocked();
    void new_identity();
    void edit_identity(std::int64_t id);
    void show_context_menu(std::int64_t id, QPoint global_position);
    void view_password(const Identity& identity);
    void delete_identity(std::int64_t id);
    void change_master_password();

    CredentialStore& _store;
    IdentityManager& _identities;
    Keychain& _keychain;
    WorkerPool& _workers;
    const ConnectionPool* _connection_pool = nullptr;
    QPushButton* _new_button;
    QPushButton* _change_button = nullptr;
    QHBoxLayout* _toolbar_row = nullptr;
    VaultItemList* _list;
    EmptyState* _empty;
};

}  // namespace marivelt
