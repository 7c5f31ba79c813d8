// The vault the sync benchmarks measure, shared so that their figures compare.
#pragma once

#include "core/database/database.h"
#include "core/database/database_connection.h"

#include <QByteArray>
#include <QString>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

namespace marivelt::bench {

// What the vault holds besides the plain shape: at 10,000 hosts, 30,000 host-tag links,
// 500 keys and identities, 1,000 snippets, 200 groups, 500 rules and 50,000 history rows.
struct SyncBenchVault {
    bool group_parents = false;  // each group but every tenth under the first of its ten
    bool host_chains = false;    // every fiftieth host reached through the one before
    bool snippet_tags = false;   // one tag per snippet
    bool host_notes = false;     // non-ASCII labels, notes on every third host
    int tombstones_at_10000 = 0;
    // Fixed row times and history from the start of the day: runs of one day export alike.
    bool fixed_times = false;

    // Text in every form the export and the file text meet, the same on every run.
    static SyncBenchVault awkward_texts() {
        SyncBenchVault shape;
        shape.group_parents = true;
        shape.host_notes = true;
        shape.tombstones_at_10000 = 2000;
        shape.fixed_times = true;
        return shape;
    }
};

// A count given for 10,000 hosts, scaled to `hosts` (at least one).
inline int scaled_count(int count_at_10000, int hosts) {
    return std::max(1, static_cast<int>(static_cast<long long>(count_at_10000) * hosts / 10000));
}

inline void fill_sync_vault(Database& database, int hosts, const SyncBenchVault& shape = {}) {
    database.connection([hosts, &shape](DatabaseConnection& c) {
        const int keys = scaled_count(500, hosts);
        const int snippets = scaled_count(1000, hosts);
        const int groups = scaled_count(200, hosts);
        const int rules = std::min(hosts, scaled_count(500, hosts));
        const int history = scaled_count(50000, hosts);
        c.execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        for (int i = 0; i < keys; ++i) {
            c.execute(
                "INSERT INTO ssh_keys (sync_uuid, vault_id, label, key_type, encrypted_private_key) VALUES "
                "(?, 1, ?, 'ed25519', ?)",
                {QStringLiteral("k-%1").arg(i), QStringLiteral("key %1").arg(i), QByteArray(400, 'k')});
            c.execute(
                "INSERT INTO identities (sync_uuid, vault_id, label, username, auth_type, ssh_key_id) VALUES "
                "(?, 1, ?, 'root', 'key', last_insert_rowid())",
                {QStringLiteral("i-%1").arg(i), QStringLiteral("identity %1").arg(i)});
        }
        for (int i = 0; i < snippets; ++i) {
            const std::int64_t id =
                c.execute("INSERT INTO snippets (sync_uuid, vault_id, name, script) VALUES (?, 1, ?, 'uptime')",
                          {QStringLiteral("s-%1").arg(i), QStringLiteral("snippet %1").arg(i)})
                    .last_row_id;
            if (shape.snippet_tags) c.execute("INSERT INTO snippet_tags (snippet_id, name) VALUES (?, 'ops')", {id});
        }
        for (int i = 0; i < groups; ++i)
            c.execute("INSERT INTO groups_ (sync_uuid, vault_id, name, parent_id) VALUES (?, 1, ?, ?)",
                      {QStringLiteral("g-%1").arg(i), QStringLiteral("group %1").arg(i),
                       !shape.group_parents || i % 10 == 0 ? DatabaseValue() : DatabaseValue(i - i % 10 + 1)});
        for (int i = 0; i < 3; ++i)
            c.execute("INSERT INTO tags (sync_uuid, name) VALUES (?, ?)",
                      {QStringLiteral("t-%1").arg(i), QStringLiteral("tag %1").arg(i)});
        for (int i = 0; i < hosts; ++i) {
            const QString label = (shape.host_notes ? QStringLiteral("host %1 ü") : QStringLiteral("host %1")).arg(i);
            const DatabaseValue notes =
                shape.host_notes && i % 3 == 0 ? DatabaseValue(QStringLiteral("rack %1").arg(i % 40)) : DatabaseValue();
            const DatabaseValue chain = shape.host_chains && i % 50 == 49 ? DatabaseValue(i) : DatabaseValue();
            const std::int64_t host =
                c.execute(
                     "INSERT INTO hosts (sync_uuid, vault_id, group_id, label, address, ssh_identity_id, notes, "
                     "ssh_host_chain_id) VALUES (?, 1, ?, ?, ?, ?, ?, ?)",
                     {QStringLiteral("h-%1").arg(i), 1 + i % groups, label,
                      QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), 1 + i % keys, notes, chain})
                    .last_row_id;
            for (int t = 1; t <= 3; ++t)
                c.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES (?, ?, ?)",
                          {QStringLiteral("l-%1-%2").arg(i).arg(t), host, t});
        }
        for (int i = 0; i < rules; ++i)
            c.execute(
                "INSERT INTO port_forward_rules (sync_uuid, vault_id, host_id, direction, local_port) VALUES "
                "(?, 1, ?, 'local', ?)",
                {QStringLiteral("r-%1").arg(i), 1 + i, 10000 + i});
        const char* connected_at = shape.fixed_times ? "datetime('now', 'start of day', ?)" : "datetime('now', ?)";
        for (int i = 0; i < history; ++i)
            c.execute(std::string("INSERT INTO connection_history (sync_uuid, host_id, host_label, protocol, "
                                  "connected_at) VALUES (?, ?, 'host', 'ssh', ") +
                          connected_at + ")",
                      {QStringLiteral("c-%1").arg(i), 1 + i % hosts, QStringLiteral("-%1 minutes").arg(i)});
        for (int i = 0; i < (shape.tombstones_at_10000 ? scaled_count(shape.tombstones_at_10000, hosts) : 0); ++i)
            c.execute("INSERT INTO sync_tombstones (entity_type, sync_uuid, deleted_at) VALUES (?, ?, ?)",
                      {i % 2 ? QStringLiteral("hosts") : QStringLiteral("connection_history"),
                       QStringLiteral("gone-%1").arg(i), QStringLiteral("2026-01-01T00:00:00Z")});
        if (!shape.fixed_times) return;
        for (const char* table : {"ssh_keys", "identities", "snippets", "groups_", "tags", "hosts", "host_tags",
                                  "port_forward_rules", "connection_history"}) {
            for (const char* column : {"created_at", "updated_at"}) {
                if (c.table_columns(table).contains(QLatin1String(column)))
                    c.execute(std::string("UPDATE ") + table + " SET " + column + " = '2026-01-01 00:00:00'");
            }
        }
    });
}

// CPU time of the calling thread, in milliseconds: what a step costs, without the waits
// of a loaded machine.
inline double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU time of the calling thread for one run of `work`, in milliseconds.
inline double cpu_ms_of(const std::function<void()>& work) {
    const double start = thread_cpu_ms();
    work();
    return thread_cpu_ms() - start;
}

}  // namespace marivelt::bench
