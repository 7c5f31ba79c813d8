// The vault's snippet list over 1,000 snippets in 20 packages with 3 tags each, offscreen:
// a refresh (read, model reset, paint of the visible rows), a search, and construction to
// the first paint, against list_snippets() of the same snippets in the same run. Medians of 7.
#include "bench_support.h"
#include "core/database/database.h"
#include "core/records/snippet_manager.h"
#include "ui/vault/snippets/snippet_list_model.h"
#include "ui/vault/snippets/snippet_list_view.h"
#include "ui/vault/snippets/snippet_rows_view.h"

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
using bench::time_of;

// repaint() draws before it returns, where update() would only queue a paint for the event loop,
// so a timer around this call covers the drawing itself.
void paint(SnippetListView& list) {
    list.rows()->viewport()->repaint();
}

}  // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen while QApplication is constructed, so this has to come first;
    // it also replaces any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::BenchDatabase bench_database;
    Database& db = bench_database.db;
    SnippetManager snippets(db);

    constexpr int snippet_count = 1000, package_count = 20, tag_count = 30;
    std::vector<std::int64_t> packages;
    for (int p = 0; p < package_count; ++p) {
        SnippetPackage package;
        package.name = QString("package-%1").arg(p);
        packages.push_back(snippets.create_package(package));
    }
    for (int s = 0; s < snippet_count; ++s) {
        Snippet snippet;
        snippet.name = QString("snippet-%1").arg(s);
        // arg() fills both %1 markers with the same number and leaves {{host}} as it is.
        snippet.script =
            QString("systemctl restart service-%1 && journalctl -u service-%1 -n 50\necho {{host}}").arg(s);
        snippet.description = QString("Restarts service %1").arg(s);
        // Round robin, 50 snippets to a package: snippet 23 goes to packages[3].
        snippet.package_id = packages[static_cast<size_t>(s % package_count)];
        snippet.sort_order = s;
        snippet.color_label = "#3b82f6";
        // The offsets 0, 7 and 13 stay distinct modulo 30, so no snippet repeats a tag: snippet 25
        // gets tag-25, tag-2 and tag-8.
        snippet.tags = QStringList{QString("tag-%1").arg(s % tag_count), QString("tag-%1").arg((s + 7) % tag_count),
                                   QString("tag-%1").arg((s + 13) % tag_count)};
        snippets.create_snippet(snippet);
    }

    constexpr int runs = 7;
    // Declared outside the timed lambda because the list built by the last run serves all the
    // measurements below.
    std::unique_ptr<SnippetListView> list;
    const double first_paint_ms = median_of(runs, [&] {
        list = std::make_unique<SnippetListView>(snippets);
        list->resize(900, 1000);
        list->show();
        paint(*list);
    });

    // The baseline and the refresh are timed back to back in each round, so both see the
    // same load of a shared machine.
    std::vector<double> baseline_times, refresh_times;
    for (int i = 0; i < runs; ++i) {
        baseline_times.push_back(time_of([&] { snippets.list_snippets(); }));
        refresh_times.push_back(time_of([&] {
            list->refresh();
            settle(*list);
            paint(*list);
        }));
    }
    std::sort(baseline_times.begin(), baseline_times.end());
    std::sort(refresh_times.begin(), refresh_times.end());
    // With 7 sorted times, index 3 is the middle one; this needs an odd run count.
    const double baseline_ms = baseline_times[runs / 2];
    const double refresh_ms = refresh_times[runs / 2];

    const double reset_ms = median_of(runs, [&] {
        list->model()->set_snippets(snippets.list_snippets());
        // Item views normally put layout off until it is needed; forcing it here counts its cost
        // without a paint.
        list->rows()->doItemsLayout();
    });
    const double paint_ms = median_of(runs, [&] { paint(*list); });
    int shown = 0;
    const double search_ms = median_of(runs, [&] {
        // The text occurs in the scripts of snippets 1, 10 to 19 and 100 to 199, 111 in all.
        list->search_field()->setText(QStringLiteral("service-1"));
        list->refresh();  // what the search delay runs
        settle(*list);
        paint(*list);
        // Read while the search is still in effect, before the field is cleared.
        shown = list->model()->rowCount();
        // QLineEdit signals a text change only when the text differs, so each run has to start
        // from an empty field.
        bench::clear_quietly(list->search_field());
    });

    std::printf("list_snippets() baseline:        %8.2f ms\n", baseline_ms);
    std::printf("construction to first paint:     %8.2f ms\n", first_paint_ms);
    std::printf("refresh (read..paint):           %8.2f ms (%.0f %% of baseline; goal < 16 ms and < 200 %%)\n",
                refresh_ms, 100.0 * refresh_ms / baseline_ms);
    // These parts come from runs of their own, so they need not add up to the refresh figure.
    std::printf("  of which read and model reset: %8.2f ms\n", reset_ms);
    std::printf("  of which paint:                %8.2f ms\n", paint_ms);
    std::printf("search \"service-1\" (%d shown):  %8.2f ms\n", shown, search_ms);
    // The goal is only printed: missing it does not change the exit code.
    return 0;
}
