#pragma once

#include "core/models/record_table.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace marivelt {

// One row of `identities`: a reusable login. The password is an encrypted token.
struct Identity {
    std::optional<std::int64_t> id;
    std::int64_t vault_id = 1;
    QString label;
    QString username;
    QString auth_type = QStringLiteral("password");  // "password", "key", "key+passphrase" or "agent"
    std::optional<QByteArray> encrypted_password;
    std::optional<std::int64_t> ssh_key_id;
    std::optional<QString> sync_uuid;
    std::optional<QString> created_at;
    std::optional<QString> updated_at;
};

const RecordTable<Identity>& identity_table();

}  // namespace marivelt
