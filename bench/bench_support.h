// Timing and fixtures shared by the benchmarks: each includes this header into its own executable.
#pragma once

#include "core/database/database.h"
#include "core/database/database_connection.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace marivelt::bench {

// A fresh, initialised database file that lives as long as the benchmark.
struct BenchDatabase {
    BenchDatabase() { db.initialize(); }

    QTemporaryDir dir;
    Database db{dir.filePath("marivelt.db")};
};

// Milliseconds one run of `work` takes.
inline double time_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median of the middle of `runs` runs; `runs` is odd.
inline double median_of(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(time_of(work));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs the event loop until a list's deferred rebuild has been done.
template <typename List>
void settle(List& list) {
    while (list.rebuild_pending()) QCoreApplication::processEvents();
}

// Empties a search field without starting the search its edits start.
inline void clear_quietly(QLineEdit* field) {
    field->blockSignals(true);
    field->clear();
    field->blockSignals(false);
}

inline constexpr const char* INSERT_HOST =
    "INSERT INTO hosts (sync_uuid, vault_id, group_id, label, address) VALUES (?, 1, ?, ?, ?)";
inline constexpr const char* INSERT_HOST_WITH_NOTES =
    "INSERT INTO hosts (sync_uuid, vault_id, group_id, label, address, notes) VALUES (?, 1, ?, ?, ?, ?)";

// Vault 1 gets `group_count` groups, `tag_count` tags and `host_count` hosts spread round the groups, each
// with 3 tags; `notes`, when not empty, is every host's note.
inline void fill_hosts(Database& db, int host_count, int group_count, int tag_count, const QString& notes = {}) {
    db.connection([&](DatabaseConnection& connection) {
        for (int g = 0; g < group_count; ++g) {
            connection.execute("INSERT INTO groups_ (sync_uuid, vault_id, name) VALUES (?, 1, ?)",
                               {new_sync_uuid(), QString("group-%1").arg(g)});
        }
        for (int t = 0; t < tag_count; ++t) {
            connection.execute("INSERT INTO tags (sync_uuid, name) VALUES (?, ?)",
                               {new_sync_uuid(), QString("tag-%1").arg(t)});
        }
        for (int h = 0; h < host_count; ++h) {
            DatabaseParams params{new_sync_uuid(), h % group_count + 1, QString("server-%1").arg(h),
                                  QString("10.%1.%2.%3").arg(h / 65536).arg(h / 256 % 256).arg(h % 256)};
            if (!notes.isEmpty()) params.emplace_back(notes);
            const auto id =
                connection.execute(notes.isEmpty() ? INSERT_HOST : INSERT_HOST_WITH_NOTES, params).last_row_id;
            for (int k = 0; k < 3; ++k) {
                connection.execute("INSERT INTO host_tags (host_id, tag_id, sync_uuid) VALUES (?, ?, ?)",
                                   {id, (h + k * 17) % tag_count + 1, new_sync_uuid()});
            }
        }
    });
}

}  // namespace marivelt::bench
