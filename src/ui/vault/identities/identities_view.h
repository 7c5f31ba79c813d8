#pragma once

#include "core/models/credential.h"

#include <QPoint>
#include <QWidget>

#include <cstdint>

class QPushButton;

namespace marivelt {

class WorkerPool;

class CredentialStore;
class EmptyState;
class VaultItemList;
class Keychain;

// The Identities section of the vault: lists the stored identities, creates, edits and deletes them,
// reveals a stored password after the master password, and opens the master password change. It asks the
// store for the lock state each time an action runs.
class IdentitiesView : public QWidget {
    Q_OBJECT

public:
    IdentitiesView(CredentialStore& credential_store, Keychain& keychain, WorkerPool& workers,
                   QWidget* parent = nullptr);

    // Rebuilds the list from the store.
    void refresh();

private:
    QWidget* build_toolbar();
    bool check_unlocked();
    void new_identity();
    void edit_identity(std::int64_t id);
    void show_context_menu(std::int64_t id, QPoint global_position);
    void view_password(const Identity& identity);
    void delete_identity(std::int64_t id);
    void change_master_password();

    CredentialStore& _store;
    Keychain& _keychain;
    WorkerPool& _workers;
    QPushButton* _new_button;
    VaultItemList* _list;
    EmptyState* _empty;
};

}  // namespace marivelt
