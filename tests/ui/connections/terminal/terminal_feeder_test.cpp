#include "ui/connections/terminal/terminal_feeder.h"

#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"

#include <QByteArray>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

using namespace marivelt;

// A burst of output goes through buffers freed between the lines the history keeps: once it has all been fed
// and no more comes, the heaps' free memory is handed back, once for the burst.
TEST(TerminalFeeder, HandsFreeMemoryBackOnceABurstHasBeenFed) {
    terminal::MVTHistoryScreen screen(80, 24, 10000);
    terminal::MVTStream stream(&screen);
    int returns = 0;
    qsizetype waiting_at_return = -1;
    TerminalFeeder* feeder_seen = nullptr;
    TerminalFeeder feeder(
        stream, [] {}, {},
        [&] {
            ++returns;
            waiting_at_return = feeder_seen->pending();
        });
    feeder_seen = &feeder;

    std::string listing;
    for (int i = 1; i <= 60000; ++i) listing += std::to_string(i) + "\r\n";
    for (std::size_t at = 0; at < listing.size(); at += 16 * 1024) {
        feeder.push(QByteArray::fromStdString(listing.substr(at, 16 * 1024)));
    }

    ASSERT_TRUE(QTest::qWaitFor([&] { return returns > 0; }, 60000));
    EXPECT_EQ(waiting_at_return, 0);
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(screen.history_top().back().text(5).toStdString(), "59977");
}
