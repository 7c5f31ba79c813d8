// Lists 10,000 hosts with 3 tags each in 200 groups, and searches them.
#include "bench_support.h"
#include "core/database/database.h"
#include "core/records/host_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace marivelt;

namespace {

// Fills a fresh database once, then times four ways of listing its hosts and a plain query as a
// yardstick. Each case runs five times and the shortest time in milliseconds is kept, which leaves
// out runs slowed by other load. The row count of the last run is handed back through a reference
// and printed beside the time, so a filter that matches nothing shows up.
double best_of(int runs, const std::function<size_t()>& work, size_t& result) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        result = work();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

}  // namespace

int main() {
    bench::BenchDatabase bench_database;
    Database& db = bench_database.db;
    HostManager hosts(db);

    constexpr int host_count = 10000, group_count = 200, tag_count = 50;
    // Hosts go round the groups, so each of the 200 groups gets 10000 / 200 = 50 of them.
    bench::fill_hosts(db, host_count, group_count, tag_count, "a note");

    size_t listed = 0;
    const double list_ms = best_of(
        5, [&] { return hosts.list_hosts().size(); }, listed);
    size_t found = 0;
    // The label prefix fits server-1, 10 to 19, 100 to 199 and 1000 to 1999, which is 1111 labels.
    const double search_ms = best_of(
        5, [&] { return hosts.list_hosts(1, std::nullopt, "server-1").size(); }, found);
    size_t tagged = 0;
    const double tag_ms = best_of(
        5,
        [&] {
            // Tags are dealt 17 apart, so host 0 gets tags 1, 18 and 35, and these two ids do
            // occur together on a host.
            return hosts.list_hosts(1, std::nullopt, "", "", {1, 18}).size();
        },
        tagged);
    size_t in_group = 0;
    // Hosts 6, 206, 406 and so on are given group id 7.
    const double group_ms = best_of(
        5, [&] { return hosts.list_hosts(1, 7).size(); }, in_group);

    // What SQLite alone takes to step through the same rows, for scale on this machine.
    size_t stepped = 0;
    const double sqlite_ms = best_of(
        5,
        [&] {
            size_t rows = 0;
            db.query(
                "SELECT " + host_table().select_list() + " FROM hosts WHERE vault_id = ? ORDER BY sort_order, label",
                {1}, [&](const DatabaseCursor& cursor) {
                    // Every column is read though its value is dropped, so the yardstick includes
                    // fetching the values as well as stepping.
                    for (int i = 0; i < cursor.column_count(); ++i) cursor.value(i);
                    ++rows;
                });
            return rows;
        },
        stepped);

    std::printf("hosts: %d, groups: %d, tags per host: 3\n", host_count, group_count);
    std::printf("list_hosts()                  %8.2f ms  (%zu hosts)\n", list_ms, listed);
    std::printf("list_hosts(search=server-1)   %8.2f ms  (%zu hosts)\n", search_ms, found);
    std::printf("list_hosts(tag_ids=[1, 18])   %8.2f ms  (%zu hosts)\n", tag_ms, tagged);
    std::printf("list_hosts(group_id=7)        %8.2f ms  (%zu hosts)\n", group_ms, in_group);
    std::printf("SQLite rows alone (no records) %7.2f ms  (%zu rows)\n", sqlite_ms, stepped);
    std::printf("goal: list and search under 20 ms each\n");
    return 0;
}
