// Times what the master-password dialogs wait for: one key derivation at the full iteration count, an unlock,
// and a password change that re-encrypts 2000 stored secrets.
#include "core/database/database.h"
#include "core/records/host_user_password_manager.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "utils/crypto.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace marivelt;

// Works through one store's life in a temporary directory: it sets a master password, locks,
// unlocks, fills the database with secrets and then changes the password. Each stage needs the
// state the one before it left, so the order matters. One timer is restarted before each measured
// call, and every figure comes from a single run in whole milliseconds.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Database database(dir.filePath("marivelt.db"));
    database.initialize();
    CredentialStore store(database, dir.filePath("vault.key"));
    IdentityManager identities(database, store);
    HostUserPasswordManager user_passwords(database, store);

    QElapsedTimer timer;
    timer.start();
    // The derived key is thrown away; only the time counts.
    derive_key(QStringLiteral("benchmark password"), generate_salt());
    std::printf("derive_key (%d iterations): %lld ms\n", kdf_iterations(), static_cast<long long>(timer.elapsed()));

    timer.restart();
    store.set_master_password(QStringLiteral("benchmark password"));
    std::printf("set_master_password (2 derivations): %lld ms\n", static_cast<long long>(timer.elapsed()));

    // Locking comes before the restart, so the figure covers the unlock alone.
    store.lock();
    timer.restart();
    store.unlock(QStringLiteral("benchmark password"));
    std::printf("unlock (1 derivation): %lld ms\n", static_cast<long long>(timer.elapsed()));

    // The host row comes first because the user passwords below are attached to its id.
    const std::int64_t host = database.execute("INSERT INTO hosts (vault_id, label) VALUES (1, 'h')").last_row_id;
    // Each pass stores one identity password and one host user password, so 1000 passes make the
    // 2000 secrets.
    for (int i = 0; i < 1000; ++i) {
        identities.create_identity(QStringLiteral("identity %1").arg(i), QStringLiteral("user"),
                                   QStringLiteral("password"), QStringLiteral("password %1").arg(i));
        user_passwords.add_user_password(host, QStringLiteral("entry %1").arg(i), QStringLiteral("user"),
                                         QStringLiteral("secret %1").arg(i));
    }
    // Restarting here keeps the inserts out of the password change's time.
    timer.restart();
    store.change_master_password(QStringLiteral("benchmark password"), QStringLiteral("another password"));
    std::printf("change_master_password (3 derivations, 2000 secrets): %lld ms\n",
                static_cast<long long>(timer.elapsed()));
    return 0;
}
