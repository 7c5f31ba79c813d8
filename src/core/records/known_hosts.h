#pragma once

#include "core/database/database_row.h"

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace marivelt {

class Database;

// The verdict on a host key a server presents, against the trusted keys.
enum class HostKeyStatus { MATCH, MISMATCH, NOT_FOUND };

// "match", "mismatch" or "not_found".
QString host_key_status_text(HostKeyStatus status);

// The server keys the user has trusted: per host name and port one SSH host key and one RDP
// certificate (stored under RDP_CERTIFICATE_KEY_TYPE), each judged and replaced apart from the
// other. Host names are compared as given (byte by byte, not resolved); beyond telling the two
// kinds apart, the key type takes no part in a verdict.
class KnownHostsManager {
public:
    explicit KnownHostsManager(Database& db);

    // Only reads, without the database's lock: safe on the SSH connect worker thread.
    HostKeyStatus verify_host_key(const QString& hostname, int port, const QString& key_type,
                                  const QString& fingerprint);
    // Stores the key, replacing the earlier one of that host name, port and kind (its id,
    // sync_uuid and first_seen stay).
    void add_host_key(const QString& hostname, int port, const QString& key_type, const QString& fingerprint,
                      const QString& host_key = QString(""));
    // The fingerprint trusted for that host name and port when it was stored with `key_type`.
    std::optional<QString> trusted_fingerprint(const QString& hostname, int port, const QString& key_type);
    void delete_by_id(std::int64_t entry_id);
    // Every entry ordered by host name, each with its columns id, hostname, port,
    // key_type, host_key, fingerprint, first_seen, last_seen, sync_uuid, updated_at.
    std::vector<DatabaseRow> list_all();

    // Called after each add or delete, on the thread that made it, so that views of the
    // trusted keys follow changes made elsewhere (a key accepted while connecting).
    using ChangeListener = std::function<void()>;
    int add_change_listener(ChangeListener listener);
    void remove_change_listener(int id);

private:
    void notify_changed();

    Database& _db;
    std::mutex _listeners_mutex;
    std::map<int, ChangeListener> _listeners;
    int _next_listener_id = 1;
};

}  // namespace marivelt
