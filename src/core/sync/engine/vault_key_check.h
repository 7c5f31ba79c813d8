#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

class CredentialStore;
class Database;

// Whether a vault key file from the cloud may take the local one's place. A file that
// replaced it and then did not open would leave every secret of this device unreadable,
// so the candidate must be well formed and open with the master password this device
// remembers. Without a remembered password (locked) only a device that has no key file
// yet may take one.
class VaultKeyCheck {
public:
    VaultKeyCheck(const CredentialStore& credentials, QString local_path);

    // Empty when the candidate may replace the local file, else why it may not.
    QString refusal(const QByteArray& candidate) const;

    // Both files come from one master password set-up: the same salt and the same
    // verification data. Files of two set-ups encrypt their secrets under unrelated keys.
    static bool same_vault(const QByteArray& one, const QByteArray& other);
    // Whether the vault holds anything encrypted under its key: a password of an
    // identity or a host user, a private key or its passphrase.
    static bool holds_secrets(Database& database);

private:
    const CredentialStore& _credentials;
    QString _local_path;
};

}  // namespace marivelt
