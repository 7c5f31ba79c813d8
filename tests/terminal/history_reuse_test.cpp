// Counts every allocation of the process, so it has a main and an executable of its own: once the history is
// full, output that scrolls reuses the storage of the lines the history drops and allocates nothing.
#include "terminal/modes.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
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

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
