#pragma once

#include "core/models/record_table.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace marivelt {

// One row of `host_user_passwords`: a further account of one host whose password a
// terminal of that host types on request. The password is an encrypted token.
struct HostUserPassword {
    std::optional<std::int64_t> id;
    std::int64_t host_id = 0;
    QString label;
    QString username;
    std::optional<QByteArray> encrypted_password;
    std::optional<int> sort_order = 0;
    std::optional<QString> sync_uuid;
    std::optional<QString> created_at;
    std::optional<QString> updated_at;
};

const RecordTable<HostUserPassword>& host_user_password_table();

}  // namespace marivelt
