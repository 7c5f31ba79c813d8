// What applying the merged payloads costs on a second device's first run: a vault is
// exported on one device, merged with the empty second device as a run would, and
// applied there inside one connection block. Each payload's apply is timed (best of the
// runs, wall and CPU time) and the rows it leaves are hashed, so two builds can be compared for the same
// result.
// Usage: sync_apply_bench [hosts] [runs] [dump]; 10,000 hosts and 3 runs by default;
// with a dump path, the first run's rows are written to <dump>.<payload> as text.
#include "core/database/database.h"
#include "core/sync/auxiliary_payload.h"
#include "core/sync/identities_payload.h"
#include "core/sync/payload_delta.h"
#include "core/sync/payload_export.h"
#include "core/sync/payload_rules.h"
#include "core/sync/payload_store.h"
#include "core/sync/records_payload.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace marivelt;

namespace {

int scaled(int count_at_10000, int hosts) {
    return std::max(1, static_cast<int>(static_cast<long long>(count_at_10000) * hosts / 10000));
}

// The vault shape of the sync run bench, with snippet tags, group parents and host chains
// besides; times from the start of the day, so that two builds' rows compare.
void fill(Database& database, int hosts) {
    database.connection([hosts](DatabaseConnection& c) {
        const int keys = scaled(500, hosts);
        const int snippets = scaled(1000, hosts);
        const int groups = scaled(200, hosts);
        const int rules = std::min(hosts, scaled(500, hosts));
        const int history = scaled(50000, hosts);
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
            c.execute("INSERT INTO snippet_tags (snippet_id, name) VALUES (?, 'ops')", {id});
        }
        for (int i = 0; i < groups; ++i)
            c.execute("INSERT INTO groups_ (sync_uuid, vault_id, name, parent_id) VALUES (?, 1, ?, ?)",
                      {QStringLiteral("g-%1").arg(i), QStringLiteral("group %1").arg(i),
                       i % 10 == 0 ? DatabaseValue() : DatabaseValue(i - i % 10 + 1)});
        for (int i = 0; i < 3; ++i)
            c.execute("INSERT INTO tags (sync_uuid, name) VALUES (?, ?)",
                      {QStringLiteral("t-%1").arg(i), QStringLiteral("tag %1").arg(i)});
        for (int i = 0; i < hosts; ++i) {
            const std::int64_t host =
                c.execute(
                     "INSERT INTO hosts (sync_uuid, vault_id, group_id, label, address, ssh_identity_id, "
                     "ssh_host_chain_id) VALUES (?, 1, ?, ?, ?, ?, ?)",
                     {QStringLiteral("h-%1").arg(i), 1 + i % groups, QStringLiteral("host %1").arg(i),
                      QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), 1 + i % keys,
                      i % 50 == 49 ? DatabaseValue(i) : DatabaseValue()})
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
        for (int i = 0; i < history; ++i)
            c.execute(
                "INSERT INTO connection_history (sync_uuid, host_id, host_label, protocol, connected_at) VALUES "
                "(?, ?, 'host', 'ssh', datetime('now', 'start of day', ?))",
                {QStringLiteral("c-%1").arg(i), 1 + i % hosts, QStringLiteral("-%1 minutes").arg(i)});
        for (const char* table : {"ssh_keys", "identities", "snippets", "groups_", "tags", "hosts", "host_tags",
                                  "port_forward_rules", "connection_history"})
            c.execute(std::string("UPDATE ") + table + " SET updated_at = datetime('now', 'start of day')");
    });
}

// CPU time of this thread: what the apply costs, without the waits of a loaded machine.
qint64 thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::unique_ptr<Database> open_device(const QString& path) {
    auto database = std::make_unique<Database>(path);
    database->initialize();
    database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
    return database;
}

// Every row of the payload's tables in id order, hashed: equal digests, equal results.
QByteArray rows_digest(Database& database, const SyncPayloadSpec& spec, QFile* dump) {
    QCryptographicHash digest(QCryptographicHash::Sha256);
    database.connection([&](DatabaseConnection& c) {
        std::vector<QString> tables;
        for (const SyncEntity& entity : spec.entities) tables.push_back(entity.table);
        if (spec.name == QLatin1String("identities")) tables.push_back(QStringLiteral("snippet_tags"));
        tables.push_back(QStringLiteral("sync_tombstones"));
        for (const QString& table : tables) {
            c.query(("SELECT * FROM \"" + table + "\" ORDER BY rowid").toStdString(), {},
                    [&](const DatabaseCursor& row) {
                        for (int i = 0; i < row.column_count(); ++i) {
                            if (row.column_name(i) == QLatin1String("created_at")) continue;  // the clock's
                            const DatabaseValue value = row.value(i);
                            const QByteArray text = value.is_null() ? QByteArray("\x01") : value.to_text().toUtf8();
                            digest.addData(text);
                            digest.addData(QByteArray("\x00", 1));
                            if (dump) dump->write(text + '|');
                        }
                        if (dump) dump->write(table.toUtf8() + '\n');
                    });
        }
    });
    return digest.result().toHex().left(16);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int hosts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString dump_path = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QTemporaryDir dir;
    const std::unique_ptr<Database> first = open_device(dir.filePath("first.db"));
    fill(*first, hosts);
    std::printf("%d hosts, best of %d runs\n", hosts, runs);

    for (const SyncPayloadSpec& spec : {identities_payload(), records_payload(), auxiliary_payload()}) {
        const PayloadJson remote = payload_rules::sanitize(
            spec, first->connection([&](DatabaseConnection& c) { return payload_store::export_payload(c, spec); }));
        qint64 best = std::numeric_limits<qint64>::max();
        qint64 best_cpu = std::numeric_limits<qint64>::max();
        SyncStats stats;
        QByteArray digest;
        for (int run = 0; run < runs; ++run) {
            const std::unique_ptr<Database> second = open_device(dir.filePath(QStringLiteral("second-%1.db").arg(run)));
            payload_store::RowSnapshots rows;
            const PayloadJson local = payload_rules::sanitize(spec, second->connection([&](DatabaseConnection& c) {
                return payload_store::export_payload(c, spec, &rows);
            }));
            const PayloadJson merged = payload_rules::merge(spec, local, remote);
            const PayloadJson changes = payload_delta::changes(spec, local, merged);
            QElapsedTimer timer;
            timer.start();
            const qint64 cpu_before = thread_cpu_ms();
            stats = second->connection(
                [&](DatabaseConnection& c) { return payload_store::apply_payload(c, spec, changes, &rows, &merged); });
            best = std::min(best, timer.elapsed());
            best_cpu = std::min(best_cpu, thread_cpu_ms() - cpu_before);
            QFile dump(dump_path + QLatin1Char('.') + spec.name);
            const bool dumping = !dump_path.isEmpty() && run == 0 && dump.open(QIODevice::WriteOnly);
            digest = rows_digest(*second, spec, dumping ? &dump : nullptr);
        }
        std::printf("%-12s apply %6lld ms (cpu %6lld ms)  (+%d ~%d -%d, %d not applied)  rows %s\n",
                    qPrintable(spec.name), static_cast<long long>(best), static_cast<long long>(best_cpu), stats.added,
                    stats.updated, stats.deleted, stats.not_applied, digest.constData());
    }
    return 0;
}
