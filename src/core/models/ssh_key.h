#pragma once

#include "core/models/record_table.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace marivelt {

// One row of `ssh_keys`. The private key and its passphrase are encrypted tokens.
struct SSHKey {
    std::optional<std::int64_t> id;
    std::int64_t vault_id = 1;
    QString label;
    QString key_type = QStringLiteral("ed25519");  // "rsa", "ed25519", "ecdsa", "rsa-cert" or "ed25519-cert"
    std::optional<QByteArray> encrypted_private_key;
    std::optional<QString> public_key;
    std::optional<QByteArray> encrypted_passphrase;
    std::optional<QString> fingerprint;
    std::optional<int> bits;
    std::optional<QString> sync_uuid;
    std::optional<QString> created_at;
    std::optional<QString> updated_at;
};

const RecordTable<SSHKey>& ssh_key_table();

}  // namespace marivelt
