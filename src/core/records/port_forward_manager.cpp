/*
 * Stores port forwarding rules, with one column table that ties the fields of a rule to the
 * database and supplies the column lists for reading, inserting and updating. Rules are read
 * through a shared helper that fills in a missing bind address, so single and listed rules look
 * alike. The confirmation of an exposed address is written by a method of its own, apart from
 * ordinary edits.
 */
#include "core/records/port_forward_manager.h"

#include "core/database/database.h"
#include "core/database/edit_time.h"

namespace marivelt {

namespace {

// The columns an edit may change. Those left out, such as vault_id, sync_uuid and
// exposure_confirmed, keep their stored values whatever the rule passed in holds. The list is
// built once, at the first call.
const RecordTable<PortForwardRule>::Columns& rule_update_columns() {
    static const auto columns = port_forward_rule_table().pick(
        {"host_id", "label", "direction", "bind_address", "local_port", "remote_host", "remote_port", "auto_start"});
    return columns;
}

std::vector<PortForwardRule> read_rules(std::vector<DatabaseRow>&& rows) {
    std::vector<PortForwardRule> rules = port_forward_rule_table().read_all(std::move(rows));
    for (auto& rule : rules) {
        // Filled in on the returned rule only; the row stays empty until the rule is saved again,
        // when update_rule writes the loopback address into it.
        if (rule.bind_address.isEmpty()) rule.bind_address = QStringLiteral("127.0.0.1");
    }
    return rules;
}

}  // namespace

// A field of the rule is read or stored only if it is listed here, and the names given to pick
// elsewhere refer to these entries.
const RecordTable<PortForwardRule>& port_forward_rule_table() {
    static const RecordTable<PortForwardRule> table(
        "port_forward_rules", {
                                  record_column<&PortForwardRule::id>("id"),
                                  record_column<&PortForwardRule::vault_id>("vault_id"),
                                  record_column<&PortForwardRule::host_id>("host_id"),
                                  record_column<&PortForwardRule::label>("label"),
                                  record_column<&PortForwardRule::direction>("direction"),
                                  record_column<&PortForwardRule::bind_address>("bind_address"),
                                  record_column<&PortForwardRule::local_port>("local_port"),
                                  record_column<&PortForwardRule::remote_host>("remote_host"),
                                  record_column<&PortForwardRule::remote_port>("remote_port"),
                                  record_column<&PortForwardRule::auto_start>("auto_start"),
                                  record_column<&PortForwardRule::created_at>("created_at"),
                                  record_column<&PortForwardRule::sync_uuid>("sync_uuid"),
                                  record_column<&PortForwardRule::updated_at>("updated_at"),
                                  record_column<&PortForwardRule::exposure_confirmed>("exposure_confirmed"),
                              });
    return table;
}

PortForwardManager::PortForwardManager(Database& db) : _db(db) {}

std::int64_t PortForwardManager::create_rule(const PortForwardRule& rule) {
    // The sync_uuid has to stay last in this list, because the code below replaces the last value.
    // A column added after it would receive the new uuid instead.
    const auto columns =
        port_forward_rule_table().pick({"vault_id", "host_id", "label", "direction", "bind_address", "local_port",
                                        "remote_host", "remote_port", "auto_start", "sync_uuid"});
    DatabaseParams params = RecordTable<PortForwardRule>::values(rule, columns);
    // A rule that brings its own sync_uuid keeps it; one that is missing or empty is replaced by a
    // new one.
    if (!rule.sync_uuid || rule.sync_uuid->isEmpty()) params.back() = new_sync_uuid();
    return _db.execute(port_forward_rule_table().insert_sql(columns), params).last_row_id;
}

void PortForwardManager::update_rule(const PortForwardRule& rule) {
    // A rule that was never stored has no id and is passed over without an error.
    if (!rule.id) return;
    DatabaseParams params = RecordTable<PortForwardRule>::values(rule, rule_update_columns());
    // The id goes last because its placeholder ends the statement: eight column values, then the
    // id as the ninth. SET_EDIT_TIME stands between them and so must not contain a placeholder.
    params.emplace_back(*rule.id);
    _db.execute("UPDATE port_forward_rules SET " + RecordTable<PortForwardRule>::assignments(rule_update_columns()) +
                    ", " + SET_EDIT_TIME + " WHERE id = ?",
                params);
}

void PortForwardManager::delete_rule(std::int64_t rule_id) {
    _db.delete_synced("port_forward_rules", "port_forward_rules", "id = ?", {rule_id});
}

std::optional<PortForwardRule> PortForwardManager::get_rule(std::int64_t rule_id) {
    auto rules = read_rules(_db.fetchall(
        "SELECT " + port_forward_rule_table().select_list() + " FROM port_forward_rules WHERE id = ?", {rule_id}));
    if (rules.empty()) return std::nullopt;
    // The element is moved out explicitly, since returning a reference into the vector would copy
    // the rule.
    return std::move(rules.front());
}

std::vector<PortForwardRule> PortForwardManager::list_rules(std::optional<std::int64_t> host_id) {
    const std::string select = "SELECT " + port_forward_rule_table().select_list() + " FROM port_forward_rules";
    // Rules with equal labels are ordered by id, so the list keeps the same order from one call to
    // the next. A rule whose host_id is NULL does not match here and appears only in the
    // unfiltered list.
    if (host_id) return read_rules(_db.fetchall(select + " WHERE host_id = ? ORDER BY label, id", {*host_id}));
    return read_rules(_db.fetchall(select + " ORDER BY label, id"));
}

void PortForwardManager::confirm_exposure(std::int64_t rule_id, const QString& bind_address) {
    _db.execute("UPDATE port_forward_rules SET exposure_confirmed = ? WHERE id = ?", {bind_address.trimmed(), rule_id});
}

}  // namespace marivelt
