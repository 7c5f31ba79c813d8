/*
 * Resizes terminal screens and checks which lines stay on screen, which go to or come back from
 * the upper history, and where the cursor lands. Most tests start from a Fixture, whose resize()
 * replaces its screen with the one ScreenResizer::resize returns and moves the stream across, so
 * later output continues on the resized screen. Lines carry numbered labels, so the label found at
 * a row tells how many lines moved. The ViewWindow checks rely on the same labels to follow a line
 * by its absolute number or by a scroll offset.
 */
#include "terminal/screen_resizer.h"
#include "terminal/modes.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"
#include "terminal/view_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace marivelt::terminal;

namespace {

// Reads the first `columns` cells and drops trailing blanks, because text() pads a short line with
// spaces and the expectations are written without them.
std::string text_of(const Line& line, int columns = 80) {
    QString text = line.text(columns);
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    return text.toStdString();
}

// A 24-row screen whose rows 0..last hold "L0".."L<last>", preceded by `history` lines "H0"...
struct Fixture {
    std::unique_ptr<MVTHistoryScreen> screen;
    MVTStream stream;

    // Fills history and rows directly instead of scrolling output through the stream, so their
    // contents don't depend on the scrolling code. `last` must be below `rows`; rows after it are
    // left unset.
    Fixture(int history, int last, int cursor_row, int rows = 24) {
        screen = std::make_unique<MVTHistoryScreen>(80, rows, 1000);
        screen->set_mode(modes::LNM);
        stream.attach(screen.get());
        for (int i = 0; i < history; ++i) screen->history_top().append(line("H" + std::to_string(i)));
        for (int r = 0; r <= last; ++r) screen->set_row(r, line("L" + std::to_string(r)));
        screen->set_cursor_position(3, cursor_row);
    }
    // Parses the text on a one-row scratch screen and returns that row by value, since the scratch
    // screen ends with the call. The text must fit in 80 columns, or it would wrap and scroll its
    // start away.
    static Line line(const std::string& text) {
        MVTHistoryScreen scratch(80, 1, 0);
        MVTStream(&scratch).feed(text.data(), text.size());
        return scratch.row(0);
    }
    // Needs a size different from the current one, because the resizer returns null for an
    // unchanged size and the assertion would then end this helper with the old screen still in
    // place.
    void resize(int rows, int columns = 80) {
        auto next = ScreenResizer::resize(*screen, rows, columns);
        ASSERT_TRUE(next);
        // The detach has to come before the move below, which destroys the old screen while the
        // stream would still be attached to it.
        stream.detach(screen.get());
        screen = std::move(next);
        stream.attach(screen.get());
    }
};

}  // namespace

TEST(ScreenResizer, ShrinkingPushesTopLinesIntoTheHistoryAndKeepsTheCursorLine) {
    // The cursor line L20 must land on the last of 10 rows, row 9, so 20 - 9 = 11 lines, L0 to
    // L10, move into the history.
    Fixture f(0, 20, 20);
    f.resize(10);
    EXPECT_EQ(f.screen->history_top().size(), 11);
    EXPECT_EQ(text_of(f.screen->history_top().at(0)), "L0");
    EXPECT_EQ(text_of(f.screen->row(9)), "L20");
    EXPECT_EQ(f.screen->cursor().y, 9);
    EXPECT_EQ(f.screen->cursor().x, 3);
    EXPECT_TRUE(f.screen->has_mode(modes::LNM));
}

TEST(ScreenResizer, GrowingBringsHistoryBackWithTheCursorLineAtTheBottom) {
    // Growing from 10 to 24 rows makes room for 14 lines. The newest 14 of the 20 history lines,
    // H6 to H19, come back above L0 and six remain.
    Fixture f(20, 9, 9, 10);
    f.resize(24);
    EXPECT_EQ(f.screen->history_top().size(), 6);
    EXPECT_EQ(text_of(f.screen->row(0)), "H6");
    EXPECT_EQ(text_of(f.screen->row(23)), "L9");
    EXPECT_EQ(f.screen->cursor().y, 23);
}

TEST(ScreenResizer, GrowingWithShortHistoryLeavesBlankRowsBelow) {
    // Only five history lines exist for 14 new rows, so all of them return, L9 moves down from row
    // 9 to row 14, and rows 15 to 23 hold no line at all.
    Fixture f(5, 9, 9, 10);
    f.resize(24);
    EXPECT_EQ(f.screen->history_top().size(), 0);
    EXPECT_EQ(text_of(f.screen->row(0)), "H0");
    EXPECT_EQ(text_of(f.screen->row(14)), "L9");
    EXPECT_EQ(f.screen->cursor().y, 14);
    for (int r = 15; r < 24; ++r) EXPECT_FALSE(f.screen->has_row(r)) << r;
}

TEST(ScreenResizer, NarrowingCutsNothingAndWideningShowsTheCellsAgain) {
    Fixture f(0, 0, 0);
    // The 63 characters reach past the 40 columns used next. The row keeps its cells beyond the
    // width, which is why END is back after widening.
    f.screen->set_row(0, Fixture::line(std::string(60, 'w') + "END"));
    f.resize(24, 40);
    EXPECT_EQ(f.screen->columns(), 40);
    EXPECT_EQ(text_of(f.screen->row(0), 40), std::string(40, 'w'));
    f.resize(24, 80);
    EXPECT_EQ(text_of(f.screen->row(0)), std::string(60, 'w') + "END");
}

TEST(ScreenResizer, HistoryLimitBoundsTheKeptLinesAndTheNumberingFollowsThem) {
    Fixture f(0, 20, 20);
    // The fixture only supplies the rows here; this screen has room for five history lines.
    // Shrinking pushes L0 to L10 out, and the limit keeps L6 to L10.
    auto small = std::make_unique<MVTHistoryScreen>(80, 24, 5);
    for (int r = 0; r <= 20; ++r) small->set_row(r, f.screen->row(r));
    small->set_cursor_position(0, 20);
    ViewWindow before;
    before.set_screen(small.get());
    // Taken before the resize: an absolute number must name the same line afterwards, even though
    // six older lines were dropped in between.
    const std::int64_t l20 = before.absolute_line(20);

    auto next = ScreenResizer::resize(*small, 10, 80);
    EXPECT_EQ(next->history_top().size(), 5);
    EXPECT_EQ(text_of(next->history_top().at(0)), "L6");
    ViewWindow after;
    after.set_screen(next.get());
    ASSERT_NE(after.line_at_absolute(l20), nullptr);
    EXPECT_EQ(text_of(*after.line_at_absolute(l20)), "L20");
    EXPECT_EQ(after.line_at_absolute(before.absolute_line(0)), nullptr);  // L0 was dropped
    EXPECT_EQ(next->cursor().y, 9);
}

TEST(ScreenResizer, AlternateScreenResizesTheMainScreenBehindIt) {
    Fixture f(0, 20, 20);
    // Mode 1049 saves the main cursor at column 3, row 20 before switching. The resize then
    // happens with the alternate screen showing, and leaving it must reveal a main screen shrunk
    // just as in the first test.
    f.stream.feed(QByteArray("\x1b[?1049h\x1b[Hvim"));
    f.resize(10);
    EXPECT_TRUE(f.screen->alternate_active());
    EXPECT_EQ(text_of(f.screen->row(0)), "vim");
    f.stream.feed(QByteArray("\x1b[?1049l"));
    EXPECT_FALSE(f.screen->alternate_active());
    EXPECT_EQ(f.screen->history_top().size(), 11);
    EXPECT_EQ(text_of(f.screen->row(9)), "L20");
    EXPECT_EQ(f.screen->cursor().y, 9);
    EXPECT_EQ(f.screen->cursor().x, 3);
}

TEST(ScreenResizer, SameSizeBuildsNothing) {
    Fixture f(0, 0, 0);
    // Null means the caller keeps its current screen.
    EXPECT_EQ(ScreenResizer::resize(*f.screen, 24, 80), nullptr);
}

TEST(ViewWindow, ShowsHistoryThenScreenMovedBackByTheOffset) {
    Fixture f(30, 23, 23);
    ViewWindow view;
    view.set_screen(f.screen.get());
    EXPECT_EQ(text_of(view.line(0)), "L0");
    // An offset beyond the history is cut to its length, and the offset in effect is returned: 30
    // for the request of 1000.
    EXPECT_EQ(view.set_offset(1000), 30);
    EXPECT_EQ(text_of(view.line(0)), "H0");
    EXPECT_EQ(text_of(view.line(23)), "H23");
    view.set_offset(5);
    EXPECT_EQ(text_of(view.line(0)), "H25");
    EXPECT_EQ(text_of(view.line(5)), "L0");
    EXPECT_EQ(view.visible_lines().size(), 24u);
    EXPECT_EQ(view.view_row(view.absolute_line(7)), 7);
}

// Output that scrolled past a full history (both rings turned), then a grow and a shrink.
TEST(ScreenResizer, ResizingWhileTheHistoryIsFullKeepsTheNewestLines) {
    // Of 130 lines, 125 scroll off the five rows and the limit of 100 keeps 26 to 125, leaving 126
    // to 130 on screen.
    auto screen = std::make_unique<MVTHistoryScreen>(20, 5, 100);
    screen->set_mode(modes::LNM);
    MVTStream stream(screen.get());
    std::string output;
    for (int i = 1; i <= 130; ++i) output += std::to_string(i) + (i < 130 ? "\n" : "");
    stream.feed(output.data(), output.size());
    ASSERT_EQ(screen->history_top().size(), 100);

    // Three more rows take 123 to 125 back from the history, which leaves 97 lines, 26 to 122.
    auto grown = ScreenResizer::resize(*screen, 8, 20);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->history_top().size(), 97);
    EXPECT_EQ(text_of(grown->history_top().at(0)), "26");
    EXPECT_EQ(text_of(grown->row(0)), "123");
    EXPECT_EQ(text_of(grown->row(7)), "130");
    EXPECT_EQ(grown->cursor().y, 7);
    EXPECT_EQ(grown->cursor().x, 3);

    // Five rows, 123 to 127, go back to the history: 97 + 5 is two over the limit, so 26 and 27
    // are dropped. The dropped count carries on across resizes, 25 + 2 = 27.
    auto shrunk = ScreenResizer::resize(*grown, 3, 20);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->history_top().size(), 100);
    EXPECT_EQ(shrunk->history_top().dropped(), 27);
    EXPECT_EQ(text_of(shrunk->history_top().at(0)), "28");
    EXPECT_EQ(text_of(shrunk->history_top().back()), "127");
    EXPECT_EQ(text_of(shrunk->row(0)), "128");
    EXPECT_EQ(text_of(shrunk->row(2)), "130");
    EXPECT_EQ(shrunk->cursor().y, 2);

    // The resized screen scrolls on into its full history.
    stream.detach(screen.get());
    stream.attach(shrunk.get());
    stream.feed("\n131", 4);
    EXPECT_EQ(text_of(shrunk->history_top().at(0)), "29");
    EXPECT_EQ(text_of(shrunk->row(2)), "131");
}

// A resize hands the history over: its lines stay where they are, however many there are, and the old
// screen keeps none of them.
TEST(ScreenResizer, TheHistoryIsHandedOverNotCopied) {
    Fixture f(500, 23, 23);
    // The addresses of the cell storage show whether lines were moved: a copied line would have
    // its cells elsewhere.
    const Cell* oldest = f.screen->history_top().at(0).cells().data();
    const Cell* newest = f.screen->history_top().back().cells().data();
    auto narrower = ScreenResizer::resize(*f.screen, 24, 60);
    ASSERT_TRUE(narrower);
    EXPECT_EQ(narrower->history_top().size(), 500);
    EXPECT_EQ(narrower->history_top().at(0).cells().data(), oldest);
    EXPECT_EQ(narrower->history_top().back().cells().data(), newest);
    EXPECT_TRUE(f.screen->history_top().empty());

    // Growing takes lines back from the end of the history, shrinking gives rows to it; the rest stay put.
    auto taller = ScreenResizer::resize(*narrower, 30, 60);
    ASSERT_TRUE(taller);
    // Six extra rows take H494 to H499 from the end of the history, so the oldest line keeps its
    // place and its storage.
    EXPECT_EQ(taller->history_top().size(), 494);
    EXPECT_EQ(taller->history_top().at(0).cells().data(), oldest);
    EXPECT_EQ(text_of(taller->row(0)), "H494");
    EXPECT_EQ(text_of(taller->row(29)), "L23");
    EXPECT_EQ(taller->cursor().y, 29);
}
