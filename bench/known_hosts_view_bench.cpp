// The vault's trusted hosts section over 10,000 keys (one per host), offscreen under the
// application's dark theme: a refresh (read, model reset, paint of the visible rows) and
// construction to the first paint, against list_all() of the same keys in the same run.
// Medians of 7.
#include "core/database/database.h"
#include "core/database/database_connection.h"
#include "core/records/known_hosts.h"
#include "ui/themes/theme_manager.h"
#include "ui/vault/activity/known_hosts_model.h"
#include "ui/vault/activity/known_hosts_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace marivelt;

namespace {

// Each run is timed on its own, then the sorted times give the one at index size / 2: index 3 of
// 7, the middle. An even count would give the upper of the two middle times. `runs` has to be at
// least 1, as an empty list has no element to return.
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

// repaint() paints before it returns, where update() would only queue the work and leave it
// outside the timed span. The header has a viewport of its own, so it needs its own call.
void paint(KnownHostsView& view) {
    view.table()->viewport()->repaint();
    view.table()->horizontalHeader()->viewport()->repaint();
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ThemeManager().apply_theme(app);
    QTemporaryDir dir;
    Database db(dir.filePath("marivelt.db"));
    db.initialize();
    KnownHostsManager known_hosts(db);

    constexpr int key_count = 10000;
    db.connection([&](DatabaseConnection& connection) {
        for (int k = 0; k < key_count; ++k) {
            connection.execute(
                "INSERT INTO known_hosts (hostname, port, key_type, host_key, fingerprint, sync_uuid) "
                "VALUES (?, 22, 'ssh-ed25519', 'AAAAC3NzaC1lZDI1NTE5AAAAI', ?, ?)",
                {QString("server-%1.example.net").arg(k, 5, 10, QChar('0')),
                 QString("SHA256:%1qJ3mN8vR2xL5kP9wT4yB7cF1dG6hS0aZ").arg(k, 8, 16, QChar('0')), new_sync_uuid()});
        }
    });

    constexpr int runs = 7;
    const double baseline_ms = median_of(runs, [&] { known_hosts.list_all(); });

    std::unique_ptr<KnownHostsView> view;
    const double first_paint_ms = median_of(runs, [&] {
        // The new view is built before the assignment destroys the one from the previous run. The
        // view of the last run stays alive for the refresh runs below.
        view = std::make_unique<KnownHostsView>(known_hosts);
        view->resize(1000, 800);
        view->show();
        paint(*view);
    });

    const double refresh_ms = median_of(runs, [&] {
        view->refresh();
        paint(*view);
    });

    std::printf("list_all() baseline:            %8.1f ms\n", baseline_ms);
    std::printf("construction to first paint:    %8.1f ms\n", first_paint_ms);
    std::printf("refresh (read..paint):          %8.1f ms (%.0f %% of baseline)\n", refresh_ms,
                100.0 * refresh_ms / baseline_ms);
    std::printf("rows shown: %d\n", view->model()->rowCount());
    return 0;
}
