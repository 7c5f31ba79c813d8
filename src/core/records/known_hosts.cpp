/*
 * Keeps the trusted server keys in known_hosts and judges a presented fingerprint against them.
 * Look-ups and the insert's conflict rule both go by host name, port and kind of trust, so the row
 * a verdict reads is the one a later accept replaces. Adding and deleting write to the database
 * first and then call the registered listeners, whose map is guarded by its own mutex.
 */
#include "core/records/known_hosts.h"

#include "core/database/database.h"
#include "core/database/edit_time.h"
#include "core/database/known_host_kind.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger known_hosts_log("marivelt.core.known_hosts");

// The row of one host name and port that holds one kind of trust (bound as kind_of gives it).
const std::string SAME_KIND_WHERE = std::string("hostname = ? AND port = ? AND ") + KNOWN_HOST_KIND_SQL + " = ?";

// Gives the number that KNOWN_HOST_KIND_SQL is compared with, so the two must agree on it. Every
// type but the RDP certificate's is 0: with an "ssh-rsa" key stored, a presented "ssh-ed25519" key
// finds that row and is a mismatch, not an unknown host.
int kind_of(const QString& key_type) {
    return key_type == QLatin1String(RDP_CERTIFICATE_KEY_TYPE) ? 1 : 0;
}

}  // namespace

QString host_key_status_text(HostKeyStatus status) {
    switch (status) {
        case HostKeyStatus::MATCH:
            return QStringLiteral("match");
        case HostKeyStatus::MISMATCH:
            return QStringLiteral("mismatch");
        case HostKeyStatus::NOT_FOUND:
            break;
    }
    // Outside the switch, so that a value beyond the enumerators also gets a text.
    return QStringLiteral("not_found");
}

KnownHostsManager::KnownHostsManager(Database& db) : _db(db) {}

HostKeyStatus KnownHostsManager::verify_host_key(const QString& hostname, int port, const QString& key_type,
                                                 const QString& fingerprint) {
    const auto row = _db.fetchone("SELECT fingerprint FROM known_hosts WHERE " + SAME_KIND_WHERE,
                                  {hostname, port, kind_of(key_type)});
    if (!row) return HostKeyStatus::NOT_FOUND;
    const auto& stored = (*row)[0];
    // An entry whose fingerprint is NULL counts as a mismatch, since the host is known but nothing
    // can confirm its key. The comparison is exact, including letter case.
    return !stored.is_null() && stored.to_text() == fingerprint ? HostKeyStatus::MATCH : HostKeyStatus::MISMATCH;
}

std::optional<QString> KnownHostsManager::trusted_fingerprint(const QString& hostname, int port,
                                                              const QString& key_type) {
    // Stricter than verify_host_key: the stored key type must match too. With "ssh-rsa" stored,
    // asking for "ssh-ed25519" returns nothing, though both are of kind 0.
    const auto row = _db.fetchone("SELECT fingerprint FROM known_hosts WHERE " + SAME_KIND_WHERE + " AND key_type = ?",
                                  {hostname, port, kind_of(key_type), key_type});
    if (!row || (*row)[0].is_null()) return std::nullopt;
    return (*row)[0].to_text();
}

void KnownHostsManager::add_host_key(const QString& hostname, int port, const QString& key_type,
                                     const QString& fingerprint, const QString& host_key) {
    // One statement, so no other writer can come between the look-up and the write. It replaces
    // only the trust of the same kind: an SSH key and an RDP certificate at one address both stay.
    _db.execute(std::string("INSERT INTO known_hosts (hostname, port, key_type, host_key, fingerprint, sync_uuid) "
                            "VALUES (?, ?, ?, ?, ?, ?) "
                            "ON CONFLICT (hostname, port, ") +
                    KNOWN_HOST_KIND_SQL +
                    ") DO UPDATE SET key_type = excluded.key_type, host_key = excluded.host_key, "
                    "fingerprint = excluded.fingerprint, last_seen = CURRENT_TIMESTAMP, " +
                    SET_EDIT_TIME,
                {hostname, port, key_type, host_key, fingerprint, new_sync_uuid()});
    known_hosts_log.info("Added/updated known host: %s:%d (%s)", hostname, port, key_type);
    // Reached only when the write did not throw, so listeners that read the table again find the
    // new key.
    notify_changed();
}

void KnownHostsManager::delete_by_id(std::int64_t entry_id) {
    _db.delete_synced("known_hosts", "known_hosts", "id = ?", {entry_id});
    // Sent even when no entry had this id, so a listener must not take a call as proof of a
    // change.
    notify_changed();
}

int KnownHostsManager::add_change_listener(ChangeListener listener) {
    std::lock_guard lock(_listeners_mutex);
    // Ids count up from 1 and are not given out again after a removal, so an old id cannot remove
    // a newer listener.
    const int id = _next_listener_id++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void KnownHostsManager::remove_change_listener(int id) {
    std::lock_guard lock(_listeners_mutex);
    // An unknown id is ignored. A notification already under way works on its own copy and may
    // still call the removed listener.
    _listeners.erase(id);
}

void KnownHostsManager::notify_changed() {
    // The listeners are copied under the mutex and called after it is released. Called under it, a
    // listener that adds or removes one would lock the same non-recursive mutex again and change
    // the map during the loop. They run in order of id, which is the order they were added.
    std::vector<ChangeListener> listeners;
    {
        std::lock_guard lock(_listeners_mutex);
        for (const auto& [id, listener] : _listeners) listeners.push_back(listener);
    }
    for (const ChangeListener& listener : listeners) listener();
}

std::vector<DatabaseRow> KnownHostsManager::list_all() {
    return _db.fetchall(
        "SELECT id, hostname, port, key_type, host_key, fingerprint, first_seen, last_seen, sync_uuid, updated_at "
        "FROM known_hosts ORDER BY hostname, port");
}

}  // namespace marivelt
