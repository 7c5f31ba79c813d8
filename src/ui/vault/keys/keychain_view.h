#pragma once

#include "ui/vault/keys/generate_key_dialog.h"

#include <QPoint>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <cstdint>

class QPushButton;

namespace marivelt {

class CredentialStore;
class IdentityManager;
class EmptyState;
class VaultItemList;
class Keychain;
class WorkerPool;

// The Keys section of the vault: lists the stored key pairs, generates new ones on the worker pool,
// imports private key files, copies and exports public keys, exports private keys and deletes keys.
class KeychainView : public QWidget {
    Q_OBJECT

public:
    // The view follows the store's lock state: every action asks the store when it starts, and every
    // reload shows the buttons and the empty state as the store is then. `vault_locked` is not needed.
    KeychainView(Keychain& keychain, CredentialStore& credential_store, const IdentityManager& identities,
                 WorkerPool& worker_pool, bool vault_locked = false, QWidget* parent = nullptr);

    // Rebuilds the rows from the keychain, and the buttons from the store's lock state.
    void refresh();

    // A key pair is being made; a second generation is refused meanwhile.
    bool is_generating() const { return _generating; }

    // Asks for the parameters and starts making the pair; the list follows when it is stored.
    void generate();
    // Asks for a file and imports it.
    void import_key();

Q_SIGNALS:
    // A generation started from this view has ended, stored or not.
    void generation_finished();

private:
    QWidget* build_toolbar();
    // The vault is locked now (a sync may have changed its key since the view was built).
    bool locked() const;
    // Refuses an action while locked: the warning is shown and the buttons follow the state.
    bool refuse_when_locked(const QString& purpose);
    void show_lock_state();
    QCoro::Task<> generate_async(GenerateKeyDialog::Params params);
    void set_generating(bool generating);
    void show_context_menu(std::int64_t id, QPoint global_position);
    void copy_public_key(std::int64_t id);
    void export_public_key(std::int64_t id);
    void export_private_key(std::int64_t id);
    void delete_key(std::int64_t id);

    Keychain& _keychain;
    CredentialStore& _store;
    const IdentityManager& _identities;
    WorkerPool& _pool;
    bool _generating = false;
    QPushButton* _import_button;
    QPushButton* _generate_button;
    VaultItemList* _list;
    EmptyState* _empty;
};

}  // namespace marivelt
