// What applying the merged payloads costs on a second device's first run: a vault is
// exported on one device, merged with the empty second device as a run would, and
// applied there inside one connection block. Each payload's apply is timed (best of the
// runs, wall and CPU time) and the rows it leaves are hashed, so two builds can be compared for the same
// result.
// Usage: sync_apply_bench [hosts] [runs] [dump]; 10,000 hosts and 3 runs by default;
// with a dump path, the first run's rows are written to <dump>.<payload> as text.
#include "core/database/database.h"
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payload_merge/payload_delta.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/payload_store.h"
#include "core/sync/payloads/records_payload.h"
#include "sync_bench_vault.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace marivelt;

namespace {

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
    bench::SyncBenchVault shape;
    shape.group_parents = true;
    shape.host_chains = true;
    shape.snippet_tags = true;
    shape.fixed_times = true;
    bench::fill_sync_vault(*first, hosts, shape);
    std::printf("%d hosts, best of %d runs\n", hosts, runs);

    for (const SyncPayloadSpec& spec : {identities_payload(), records_payload(), auxiliary_payload()}) {
        const PayloadJson remote = payload_rules::sanitize(
            spec, first->connection([&](DatabaseConnection& c) { return payload_store::export_payload(c, spec); }));
        qint64 best = std::numeric_limits<qint64>::max();
        double best_cpu = std::numeric_limits<double>::max();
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
            const double cpu_before = bench::thread_cpu_ms();
            stats = second->connection(
                [&](DatabaseConnection& c) { return payload_store::apply_payload(c, spec, changes, &rows, &merged); });
            best = std::min(best, timer.elapsed());
            best_cpu = std::min(best_cpu, bench::thread_cpu_ms() - cpu_before);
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
