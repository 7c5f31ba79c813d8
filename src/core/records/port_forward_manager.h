#pragma once

#include "core/models/record_table.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace marivelt {

class Database;

// One row of `port_forward_rules` (note created_at before sync_uuid, as in the table).
struct PortForwardRule {
    std::optional<std::int64_t> id;
    std::int64_t vault_id = 1;
    std::int64_t host_id = 0;
    QString label;                                       // null reads as empty text
    QString direction = QStringLiteral("local");         // "local", "remote" or "dynamic"
    QString bind_address = QStringLiteral("127.0.0.1");  // null or empty reads as "127.0.0.1"
    int local_port = 0;
    QString remote_host;  // null reads as empty text
    std::optional<int> remote_port;
    bool auto_start = true;
    std::optional<QString> created_at;
    std::optional<QString> sync_uuid;
    std::optional<QString> updated_at;
    // The address, not a loopback one, that the user of this device accepted in the rule editor; stays on this
    // device (a rule that arrived by sync has none).
    std::optional<QString> exposure_confirmed;
};

const RecordTable<PortForwardRule>& port_forward_rule_table();

// Stores the tunnel rules of hosts. A rule belongs to one host and goes with it.
class PortForwardManager {
public:
    explicit PortForwardManager(Database& db);

    std::int64_t create_rule(const PortForwardRule& rule);
    void update_rule(const PortForwardRule& rule);  // vault_id, sync_uuid and created_at stay as stored
    void delete_rule(std::int64_t rule_id);
    std::optional<PortForwardRule> get_rule(std::int64_t rule_id);
    std::vector<PortForwardRule> list_rules(std::optional<std::int64_t> host_id = std::nullopt);  // by label
    // Records that the user accepted the rule listening on (or connecting to) `bind_address`. A local
    // mark, not a change to synchronise: the rule's update time stays.
    void confirm_exposure(std::int64_t rule_id, const QString& bind_address);

private:
    Database& _db;
};

}  // namespace marivelt
