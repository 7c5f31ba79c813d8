// The vault's host list over 10,000 hosts in 200 groups with 3 tags each, offscreen:
// a full refresh (read, group, model reset, paint), a search, and construction to the
// first paint, against list_hosts() of the same hosts in the same run. Medians of 7.
#include "core/database.h"
#include "core/host_manager.h"
#include "ui/vault/host_list_model.h"
#include "ui/vault/host_list_view.h"
#include "ui/vault/host_list_widget.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace marivelt;

namespace {

double median_of(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        times.push_back(elapsed.count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void settle(HostListWidget& list) {
    while (list.rebuild_pending()) QCoreApplication::processEvents();
}

void paint(HostListWidget& list) {
    list.view()->viewport()->repaint();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    Database db(dir.filePath("marivelt.db"));
    db.initialize();
    HostManager hosts(db);

    constexpr int host_count = 10000, group_count = 200, tag_count = 50;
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
            const auto id = connection
                                .execute(
                                    "INSERT INTO hosts (sync_uuid, vault_id, group_id, label, address) "
                                    "VALUES (?, 1, ?, ?, ?)",
                                    {new_sync_uuid(), h % group_count + 1, QString("server-%1").arg(h),
                                     QString("10.%1.%2.%3").arg(h / 65536).arg(h / 256 % 256).arg(h % 256)})
                                .last_row_id;
            for (int k = 0; k < 3; ++k) {
                connection.execute("INSERT INTO host_tags (host_id, tag_id, sync_uuid) VALUES (?, ?, ?)",
                                   {id, (h + k * 17) % tag_count + 1, new_sync_uuid()});
            }
        }
    });

    constexpr int runs = 7;
    const double baseline_ms = median_of(runs, [&] { hosts.list_hosts(); });

    const double rows_ms = median_of(runs, [&] { hosts.list_host_rows(); });
    const double groups_ms = median_of(runs, [&] {
        hosts.list_groups();
        hosts.list_tags();
    });
    std::unique_ptr<HostListWidget> list;
    const double first_paint_ms = median_of(runs, [&] {
        list = std::make_unique<HostListWidget>(hosts);
        list->resize(900, 1000);
        list->show();
        paint(*list);
    });

    const double refresh_ms = median_of(runs, [&] {
        list->refresh();
        settle(*list);
        paint(*list);
    });

    size_t shown = 0;
    const double search_ms = median_of(runs, [&] {
        list->search_field()->setText(QStringLiteral("server-1"));
        list->refresh();  // what the search delay runs
        settle(*list);
        paint(*list);
        shown = 0;
        for (const auto& group : list->model()->build().groups) shown += group.hosts.size();
        list->search_field()->blockSignals(true);
        list->search_field()->clear();
        list->search_field()->blockSignals(false);
    });

    std::printf("list_hosts() baseline:          %8.1f ms\n", baseline_ms);
    std::printf("list_host_rows() alone:          %8.1f ms\n", rows_ms);
    std::printf("list_groups() and list_tags():   %8.1f ms\n", groups_ms);
    std::printf("construction to first paint:    %8.1f ms\n", first_paint_ms);
    std::printf("full refresh (read..paint):     %8.1f ms (%.0f %% of baseline)\n", refresh_ms,
                100.0 * refresh_ms / baseline_ms);
    std::printf("search matching %zu hosts:     %8.1f ms\n", shown, search_ms);
    return 0;
}
