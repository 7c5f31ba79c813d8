// Counts every allocation of the process, and the bytes in use, so it has a main and an executable of its own:
// once the history is full, output that scrolls reuses the storage of the lines the history drops and allocates
// nothing, and a line kept takes the memory its cells need, not what the lines before it in its place needed.
#include "terminal/modes.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_bytes_in_use{0};

void release(void* p) {
    if (!p) return;
    g_bytes_in_use.fetch_sub(long(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        g_bytes_in_use.fetch_add(long(malloc_usable_size(p)), std::memory_order_relaxed);
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}

using namespace marivelt::terminal;

namespace {

constexpr int kHistory = 500;
constexpr int kRows = 24;

// Line `i` of a coloured listing; lengths cycle through short, long and full-width lines, so that every slot
// of the ring has held each of them by the time it is measured.
std::string listing_line(int i) {
    static const int lengths[] = {6, 40, 79};
    const int length = lengths[i % 3];
    std::string line = "\x1b[01;34m" + std::string(std::size_t(length / 2), 'a') + "\x1b[0m";
    line += "\x1b[38;5;" + std::to_string(i % 256) + "m" + std::string(std::size_t(length - length / 2), 'b');
    return line + "\x1b[0m\r\n";
}

long allocations_while_feeding(MVTStream& stream, int first, int count) {
    std::string output;
    for (int i = first; i < first + count; ++i) output += listing_line(i);
    const long before = g_allocations.load();
    stream.feed(output.data(), output.size());
    return g_allocations.load() - before;
}

}  // namespace

TEST(TerminalHistoryReuse, ScrollingIntoAFullHistoryAllocatesNothing) {
    MVTHistoryScreen screen(80, kRows, kHistory);
    screen.set_mode(modes::LNM);
    MVTStream stream(&screen);
    const int turns = 4 * (kHistory + kRows);
    allocations_while_feeding(stream, 0, turns);
    ASSERT_EQ(screen.history_top().size(), kHistory);

    EXPECT_EQ(allocations_while_feeding(stream, turns, 3 * (kHistory + kRows)), 0);
    EXPECT_EQ(screen.history_top().size(), kHistory);
}

// A region below the top scrolls its lines into the history too, line by line instead of by turning the ring.
TEST(TerminalHistoryReuse, ScrollingARegionIntoAFullHistoryAllocatesNothing) {
    MVTHistoryScreen screen(80, kRows, kHistory);
    screen.set_mode(modes::LNM);
    MVTStream stream(&screen);
    stream.feed(QByteArray("\x1b[3;20r\x1b[20;1H"));
    const int turns = 4 * (kHistory + kRows);
    allocations_while_feeding(stream, 0, turns);
    ASSERT_EQ(screen.history_top().size(), kHistory);

    EXPECT_EQ(allocations_while_feeding(stream, turns, 3 * (kHistory + kRows)), 0);
}

// Short lines after long ones, as a listing after a build log: each line kept costs about its own cells (12
// bytes each) and its slot, not the width of the lines that held its place before.
TEST(TerminalHistoryReuse, AHistoryOfShortLinesHoldsTheirCellsNotTheWidestBefore) {
    MVTHistoryScreen screen(80, kRows, kHistory);
    screen.set_mode(modes::LNM);
    MVTStream stream(&screen);
    const std::string wide = std::string(79, 'w') + "\r\n";
    const long before = g_bytes_in_use.load();
    for (int i = 0; i < 2 * (kHistory + kRows); ++i) stream.feed(wide.data(), wide.size());
    const long with_wide = g_bytes_in_use.load() - before;
    for (int i = 0; i < 2 * (kHistory + kRows); ++i) {
        const std::string line = std::to_string(10000 + i) + "\r\n";
        stream.feed(line.data(), line.size());
    }
    const long with_short = g_bytes_in_use.load() - before;
    ASSERT_EQ(screen.history_top().size(), kHistory);
    EXPECT_EQ(screen.history_top().back().text(6).toStdString(),
              std::to_string(10000 + 2 * (kHistory + kRows) - kRows) + " ");

    // A line of five cells, its slot and a share of the allocator's overhead; the screen's rows and a block
    // of cells partly filled on top.
    const long per_line = long(sizeof(Line) + 5 * sizeof(Cell)) + 16;
    const long screen_rows = long(kRows) * 80 * long(sizeof(Cell)) * 2;
    const long bound = long(kHistory) * per_line + screen_rows + 2 * 32 * 1024;
    EXPECT_LE(with_short, bound) << "after the wide lines " << with_wide;
    EXPECT_LT(with_short, with_wide / 4);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
