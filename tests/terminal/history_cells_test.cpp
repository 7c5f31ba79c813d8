#include "terminal/history_cells.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

using namespace marivelt::terminal;

namespace {

std::vector<Cell> run_of(int length, int seed) {
    std::vector<Cell> cells;
    for (int i = 0; i < length; ++i) {
        cells.emplace_back(char32_t(U'a' + (seed + i) % 26), Color::indexed(seed % 256), Color::rgb(i, seed, 7),
                           std::uint16_t(seed % 2 ? Cell::Bold : 0));
    }
    return cells;
}

struct Kept {
    const Cell* at;
    int length;
    int seed;
};

void expect_intact(const std::deque<Kept>& kept) {
    for (const Kept& run : kept) {
        const std::vector<Cell> expected = run_of(run.length, run.seed);
        for (int i = 0; i < run.length; ++i) ASSERT_EQ(run.at[i], expected[std::size_t(i)]) << "run " << run.seed;
    }
}

}  // namespace

// Runs of every length, longer than a block too, come and go at both ends as a history's lines do; every
// run kept reads what was stored, where it was stored.
TEST(HistoryCells, RunsStayWhereTheyWereStoredWhileOthersComeAndGo) {
    HistoryCells cells;
    std::deque<Kept> kept;
    std::mt19937 rng(7);
    const int lengths[] = {1, 5, 80, 200, int(HistoryCells::BLOCK_CELLS) - 1, int(HistoryCells::BLOCK_CELLS) + 300};
    for (int step = 0; step < 20000; ++step) {
        const unsigned what = rng() % 10;
        if (what < 6 || kept.empty()) {
            const int length = lengths[rng() % 6];
            const std::vector<Cell> run = run_of(length, step);
            kept.push_back({cells.store(run), length, step});
        } else if (what < 9) {
            cells.release_oldest();
            kept.pop_front();
        } else {
            cells.release_newest(std::uint32_t(kept.back().length));
            kept.pop_back();
        }
        if (kept.size() > 300) {
            cells.release_oldest();
            kept.pop_front();
        }
        if (step % 1000 == 0) expect_intact(kept);
    }
    expect_intact(kept);
}

// Lines leaving a full history make room for the ones entering it: the memory stays what the first fill took.
TEST(HistoryCells, TurningOverReusesTheBlocksTheOldestRunsEmptied) {
    HistoryCells cells;
    const std::vector<Cell> run = run_of(50, 1);
    for (int i = 0; i < 1000; ++i) cells.store(run);
    const std::size_t filled = cells.reserved_bytes();
    for (int i = 0; i < 20000; ++i) {
        cells.release_oldest();
        cells.store(run);
    }
    EXPECT_LE(cells.reserved_bytes(), filled + HistoryCells::BLOCK_CELLS * sizeof(Cell));
    // Given back, a run's room is the newest run's again.
    const Cell* newest = cells.store(run);
    cells.release_newest(50);
    EXPECT_EQ(cells.store(run), newest);
    cells.clear();
    EXPECT_EQ(cells.reserved_bytes(), 0u);
}
