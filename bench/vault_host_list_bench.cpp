// The vault's host list over 10,000 hosts in 200 groups with 3 tags each, offscreen:
// a full refresh (read, group, model reset, paint), a search, and construction to the
// first paint, against list_hosts() of the same hosts in the same run. Medians of 7.
#include "bench_support.h"
#include "core/database/database.h"
#include "core/records/host_manager.h"
#include "ui/vault/hosts/host_list_model.h"
#include "ui/vault/hosts/host_list_view.h"
#include "ui/vault/hosts/host_list_widget.h"

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace marivelt;

namespace {

using bench::median_of;
using bench::settle;

// repaint() paints before it returns, while update() would just queue a paint event that could
// fall outside the timed call.
void paint(HostListWidget& list) {
    list.view()->viewport()->repaint();
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is constructed, because its constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::BenchDatabase bench_database;
    Database& db = bench_database.db;
    HostManager hosts(db);

    constexpr int host_count = 10000, group_count = 200, tag_count = 50;
    bench::fill_hosts(db, host_count, group_count, tag_count);

    constexpr int runs = 7;
    const double baseline_ms = median_of(runs, [&] { hosts.list_hosts(); });

    const double rows_ms = median_of(runs, [&] { hosts.list_host_rows(); });
    const double groups_ms = median_of(runs, [&] {
        hosts.list_groups();
        hosts.list_tags();
    });
    std::unique_ptr<HostListWidget> list;
    // The new list is built before the assignment destroys the one of the run before, so from the
    // second run on that destruction is timed too. The list of the last run stays alive for the
    // two measurements below.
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
        // Set back in each run, so the printed figure is the match count of one run and not the
        // sum of seven.
        shown = 0;
        for (const auto& group : list->model()->build().groups) shown += group.hosts.size();
        // The field is emptied so that the next run's setText() changes the text again; setting an
        // equal text would not count as a change.
        bench::clear_quietly(list->search_field());
    });

    std::printf("list_hosts() baseline:          %8.1f ms\n", baseline_ms);
    std::printf("list_host_rows() alone:          %8.1f ms\n", rows_ms);
    std::printf("list_groups() and list_tags():   %8.1f ms\n", groups_ms);
    std::printf("construction to first paint:    %8.1f ms\n", first_paint_ms);
    // The share compares medians of the same process: a refresh of 30 ms against a baseline of 60
    // ms prints 50 %.
    std::printf("full refresh (read..paint):     %8.1f ms (%.0f %% of baseline)\n", refresh_ms,
                100.0 * refresh_ms / baseline_ms);
    std::printf("search matching %zu hosts:     %8.1f ms\n", shown, search_ms);
    return 0;
}
