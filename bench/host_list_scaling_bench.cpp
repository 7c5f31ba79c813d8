// The full host list (list_hosts() of a vault: every column of every host and its tags) at 1,000,
// 10,000 and 100,000 hosts in 200 groups with 3 tags each, paired in one run with SQLite stepping the
// same rows: the hosts query and the tag-link query list_hosts runs, each cell of each row read as
// SQLite hands it out (its type, its integer or its UTF-8 text), no records built. The two alternate
// run by run, each going first in turn; medians of 7 (5 at 100,000). The list's time includes freeing
// it, as a reload frees the list it replaces. The time per 1,000 hosts shows whether the list grows
// linearly. Each size runs in a process of its own, whose allocator is set up as the program's is.
// Run `host_list_scaling_bench 100000` for one size alone.
#include "bench_support.h"
#include "core/database/database.h"
#include "core/records/host_manager.h"
#include "utils/retained_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace marivelt;

namespace {

struct Pair {
    double list_ms;
    double sqlite_ms;
};

// The medians of `runs` runs of the list and of its anchor, alternated so that load on the machine
// falls on both, and each first in turn so that neither always meets the heap the other left.
Pair paired_medians(int runs, HostManager& hosts, Database& db, size_t& listed, size_t& stepped) {
    // Every column of the same rows (the record's columns are all of them), in the list's order, then the
    // tags of those hosts as the list reads them.
    const std::vector<std::pair<std::string, DatabaseParams>> queries = {
        {"SELECT * FROM hosts WHERE vault_id = ? ORDER BY sort_order, label", {1}},
        {"SELECT ht.host_id AS host_id, t.* FROM host_tags ht JOIN tags t ON t.id = ht.tag_id"
         " WHERE ht.host_id IN (SELECT id FROM hosts WHERE vault_id = ?)",
         {1}},
    };
    std::vector<double> list_times, sqlite_times;
    std::size_t read_bytes = 0;
    auto list = [&] { list_times.push_back(bench::time_of([&] { listed = hosts.list_hosts().size(); })); };
    auto anchor = [&] {
        sqlite_times.push_back(bench::time_of([&] {
            stepped = 0;
            for (const auto& [sql, params] : queries) {
                db.query(sql, params, [&](const DatabaseCursor& cursor) {
                    for (int c = 0; c < cursor.column_count(); ++c) {
                        const DatabaseCursor::Cell cell = cursor.cell(c);
                        read_bytes += cell.size + static_cast<std::size_t>(cell.integer);
                    }
                    ++stepped;
                });
            }
        }));
    };
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            list();
            anchor();
        } else {
            anchor();
            list();
        }
    }
    if (read_bytes == 0) std::printf("no cell read\n");
    auto median = [](std::vector<double>& times) {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    return {median(list_times), median(sqlite_times)};
}

// One size in this process, as the program's own main sets up its allocator.
void run_size(int host_count) {
    constexpr int group_count = 200, tag_count = 50;
    limit_retained_memory();
    bench::BenchDatabase bench_database;
    Database& db = bench_database.db;
    HostManager hosts(db);
    bench::fill_hosts(db, host_count, group_count, tag_count, "a note");
    size_t listed = 0, stepped = 0;
    const Pair pair = paired_medians(host_count >= 100000 ? 5 : 7, hosts, db, listed, stepped);
    const double thousands = host_count / 1000.0;
    std::printf("%9zu %14.2f %16.2f %6.2fx %18.3f %20.3f   (%zu rows stepped)\n", listed, pair.list_ms, pair.sqlite_ms,
                pair.list_ms / pair.sqlite_ms, pair.list_ms / thousands, pair.sqlite_ms / thousands, stepped);
    std::fflush(stdout);
}

}  // namespace

// With a size, times that one; without, each size in a fresh process of its own, so that no
// size meets the heap an earlier one left.
int main(int argc, char** argv) {
    if (argc > 1) {
        run_size(std::atoi(argv[1]));
        return 0;
    }
    std::printf("%9s %14s %16s %7s %18s %20s\n", "hosts", "list_hosts ms", "SQLite rows ms", "ratio",
                "list ms / 1k hosts", "SQLite ms / 1k hosts");
    std::fflush(stdout);
    for (const char* size : {"1000", "10000", "100000"}) {
        const std::string command = std::string("'") + argv[0] + "' " + size;
        if (std::system(command.c_str()) != 0) return 1;
    }
    std::printf("goal: at most 1.1x SQLite at each size, and a flat time per 1,000 hosts\n");
    return 0;
}
