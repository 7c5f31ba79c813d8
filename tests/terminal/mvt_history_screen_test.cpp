/*
 * Checks the scroll sequences CSI S and CSI T on a screen whose rows carry their own numbers, so
 * each test can tell which lines moved, which went blank and which entered the upper or lower
 * history.
 */
#include "terminal/mvt_history_screen.h"
#include "terminal/modes.h"
#include "terminal/mvt_stream.h"

#include <gtest/gtest.h>

#include <string>

using namespace marivelt::terminal;

namespace {

// The stream takes the address of the screen, so screen must stay declared first.
struct Numbered {
    MVTHistoryScreen screen{80, 24, 1000};
    MVTStream stream{&screen};
    Numbered() {
        screen.set_mode(modes::LNM);
        // Each row is reached by cursor addressing, not by line feeds, so nothing scrolls and both
        // histories start empty.
        for (int r = 0; r < 24; ++r) {
            const std::string text = "\x1b[" + std::to_string(r + 1) + ";1Hrow" + std::to_string(r);
            stream.feed(text.data(), text.size());
        }
        stream.feed(QByteArray("\x1b[12;7H"));
    }
    void feed(const char* text) { stream.feed(QByteArray(text)); }
    std::string row(int r) const {
        QString text = screen.row(r).text(80);
        while (text.endsWith(QLatin1Char(' '))) text.chop(1);
        return text.toStdString();
    }
};

}  // namespace

TEST(ScrollUpDown, ScrollUpInsideARegionFeedsTheHistoryAndKeepsTheCursor) {
    Numbered t;
    // Region 5;10 is rows 4 to 9 counted from zero. Scrolling by 3 sends row4 to row6 to the
    // history, moves row7 to row9 up to rows 4 to 6 and blanks rows 7 to 9. The cursor is placed
    // again because setting a region homes it.
    t.feed("\x1b[5;10r\x1b[12;7H\x1b[3S");
    ASSERT_EQ(t.screen.history_top().size(), 3);
    EXPECT_EQ(t.screen.history_top().at(0).text(4).toStdString(), "row4");
    EXPECT_EQ(t.screen.history_top().at(2).text(4).toStdString(), "row6");
    EXPECT_EQ(t.row(4), "row7");
    EXPECT_EQ(t.row(6), "row9");
    EXPECT_EQ(t.row(7), "");
    EXPECT_EQ(t.row(9), "");
    EXPECT_EQ(t.row(3), "row3");
    EXPECT_EQ(t.row(10), "row10");
    EXPECT_EQ(t.screen.cursor().y, 11);
    EXPECT_EQ(t.screen.cursor().x, 6);
    EXPECT_EQ(t.screen.changed_rows().size(), 24);
}

TEST(ScrollUpDown, CountsOfZeroOrNoneMoveOneLine) {
    for (const char* seq : {"\x1b[0S", "\x1b[S"}) {
        Numbered t;
        t.feed(seq);
        EXPECT_EQ(t.screen.history_top().size(), 1) << seq;
        EXPECT_EQ(t.row(0), "row1") << seq;
    }
}

TEST(ScrollUpDown, CountLargerThanTheScreenIsCutToItsHeight) {
    Numbered t;
    t.feed("\x1b[99S");
    EXPECT_EQ(t.screen.history_top().size(), 24);
    for (int r = 0; r < 24; ++r) EXPECT_EQ(t.row(r), "") << r;
    // A count far beyond the parameter range must give the same 24 lines.
    Numbered huge;
    huge.feed("\x1b[999999999S");
    EXPECT_EQ(huge.screen.history_top().size(), 24);
}

TEST(ScrollUpDown, ScrollDownMovesTheRegionDownAndFeedsOnlyTheLowerHistory) {
    Numbered t;
    // The other direction: row7 to row9 leave at the bottom of the region, and row4 to row6 take
    // their places.
    t.feed("\x1b[5;10r\x1b[3T");
    EXPECT_EQ(t.screen.history_top().size(), 0);
    EXPECT_EQ(t.screen.history_bottom().size(), 3);
    EXPECT_EQ(t.row(4), "");
    EXPECT_EQ(t.row(6), "");
    EXPECT_EQ(t.row(7), "row4");
    EXPECT_EQ(t.row(9), "row6");
    EXPECT_EQ(t.row(10), "row10");
}

// A second parameter or a private marker means this is no plain scroll. A wrongly obeyed S would
// show in the history, a wrongly obeyed T as a blank row 0.
TEST(ScrollUpDown, ExtraArgumentsMakeTheSequenceDoNothing) {
    for (const char* seq : {"\x1b[3;1S", "\x1b[?3S", "\x1b[2;1T", "\x1b[>1T"}) {
        Numbered t;
        t.feed(seq);
        EXPECT_EQ(t.screen.history_top().size(), 0) << seq;
        EXPECT_EQ(t.row(0), "row0") << seq;
    }
}
