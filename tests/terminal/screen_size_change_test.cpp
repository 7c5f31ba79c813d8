/*
 * Feeds output to an 80x24 screen, resizes it when the case asks for that, feeds more output, and
 * compares the rows and the cursor with the expected ones. One parameterised test runs the
 * SizeChangeCase entries, each on a new screen. The output after the resize is what exposes a
 * wrong cursor: its character lands where the resize left the cursor, so a lost column or a lost
 * pending wrap puts the text in the wrong place. Cases without a resize cover the column mode
 * sequences.
 */
#include "terminal/modes.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"
#include "terminal/screen_resizer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace marivelt::terminal;

namespace {

// Output, then (when `rows` is set) a resize of the 80x24 screen, then more output.
struct SizeChangeCase {
    // Also becomes the test's name with each character other than a letter or digit turned into an
    // underscore, so two names must still differ after that.
    const char* name;
    std::string before;
    int rows;  // 0: no resize
    // Ignored when `rows` is 0. Otherwise the pair must differ from 24 rows by 80 columns, since
    // the resizer returns null for an unchanged size.
    int columns;
    std::string after;
    std::vector<std::string> expected;  // rows 0.. with trailing blanks trimmed; the rest blank
    int cursor_x;
    int cursor_y;
    // Optional extra checks, run last, for what rows and cursor don't show, such as the history
    // size or the scroll region.
    std::function<void(const Screen&)> check = nullptr;
};

// Reads at the screen's present width, so after a resize the row is compared at the new width.
std::string trimmed_row(const Screen& screen, int r) {
    std::string text = screen.row(r).text(screen.columns()).toStdString();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Exactly as wide as the screen, so writing it leaves a wrap pending: the cursor moves to the next
// line only when another character arrives.
const std::string kFullLine(80, 'x');
const std::string kPrompt = "user@host:~$ ";

// The main screen holds lines "L0".."L19" and the prompt on row 20.
std::string shell_screen() {
    // Leaves the cursor at column 2 of row 20. The bare line feeds return to column 0 only because
    // the test sets LNM.
    std::string out;
    for (int i = 0; i < 20; ++i) out += "L" + std::to_string(i) + "\n";
    return out + "$ ";
}

class ScreenSizeChange : public testing::TestWithParam<SizeChangeCase> {};

TEST_P(ScreenSizeChange, LeavesScreenAndCursorWhereTheNextOutputExpectsThem) {
    const SizeChangeCase& c = GetParam();
    auto screen = std::make_unique<MVTHistoryScreen>(80, 24, 1000);
    screen->set_mode(modes::LNM);
    MVTStream stream(screen.get());
    stream.feed(c.before.data(), c.before.size());
    if (c.rows > 0) {
        auto resized = ScreenResizer::resize(*screen, c.rows, c.columns);
        ASSERT_TRUE(resized);
        // The stream must let go of the old screen before the assignment below destroys it.
        stream.detach(screen.get());
        screen = std::move(resized);
        stream.attach(screen.get());
    }
    stream.feed(c.after.data(), c.after.size());

    for (int r = 0; r < screen->rows(); ++r) {
        // Rows beyond the expected list must be blank, so stray text further down fails the case
        // too.
        const std::string want = r < int(c.expected.size()) ? c.expected[std::size_t(r)] : "";
        EXPECT_EQ(trimmed_row(*screen, r), want) << "row " << r;
    }
    EXPECT_EQ(screen->cursor().x, c.cursor_x);
    EXPECT_EQ(screen->cursor().y, c.cursor_y);
    if (c.check) c.check(*screen);
}

// Gives the rows left after a shrink: first = 11 yields L11 to L19 and then `last`, ten rows for a
// ten-row screen.
std::vector<std::string> shell_rows_then(int first, const std::string& last) {
    std::vector<std::string> rows;
    for (int i = first; i < 20; ++i) rows.push_back("L" + std::to_string(i));
    rows.push_back(last);
    return rows;
}

// Two traces. In the shrink case the shell's cursor is at column 2, row 20; ten rows push 11 lines
// out, so it returns at row 9 and X moves it to column 3. In the last case the full line sits on
// the bottom row with its wrap pending; after the cut to 12 rows it is on row 11, and Y scrolls it
// to row 10 and starts row 11 itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenSizeChange,
    testing::Values(
        SizeChangeCase{"leaving a full-screen program after growing puts the prompt back at the shell's column",
                       kPrompt + "\x1b[?1049h\x1b[H\x1b[2J~\x1b[10;21H",
                       30,
                       100,
                       "\x1b[?1049lX",
                       {kPrompt + "X"},
                       int(kPrompt.size()) + 1,
                       0},
        SizeChangeCase{"leaving after shrinking keeps the shell's column with its line pushed up",
                       shell_screen() + "\x1b[?1049h\x1b[24;61Hman page", 10, 50, "\x1b[?1049lX",
                       shell_rows_then(11, "$ X"), 3, 9,
                       [](const Screen& s) { EXPECT_EQ(s.history_top().size(), 11); }},
        SizeChangeCase{"a wrap pending at the shell's cursor survives a full-screen program and a resize",
                       kFullLine + "\x1b[?1049h\x1b[5;5H",
                       24,
                       100,
                       "\x1b[?1049lX",
                       {kFullLine, "X"},
                       1,
                       1},
        SizeChangeCase{"column mode reset without leave to switch widths is ignored",
                       "abc\x1b[2;3r\x1b[1;4H\x1b[?3;4l",
                       0,
                       0,
                       "X",
                       {"abcX"},
                       4,
                       0,
                       [](const Screen& s) {
                           // The region set by the input must survive, as a column mode change
                           // that is carried out would drop it. The X after abc shows that nothing
                           // was cleared or homed either.
                           EXPECT_TRUE(s.scroll_region().has_value());
                           EXPECT_FALSE(s.has_mode(modes::DECCOLM));
                       }},
        SizeChangeCase{
            "column mode set without leave to switch widths is ignored", "abc\x1b[?3h", 0, 0, "def", {"abcdef"}, 6, 0},
        SizeChangeCase{"column mode change with leave to switch widths clears, drops the region and homes",
                       "abc\x1b[?40h\x1b[?3hdef\x1b[2;3r\x1b[2;2H\x1b[?3l",
                       0,
                       0,
                       "X",
                       {"X"},
                       1,
                       0,
                       [](const Screen& s) { EXPECT_FALSE(s.scroll_region().has_value()); }},
        SizeChangeCase{"a full line then more rows: the next character starts the next line",
                       kFullLine,
                       30,
                       80,
                       "Y",
                       {kFullLine, "Y"},
                       1,
                       1},
        SizeChangeCase{"a full line then more columns: the line's last character stays",
                       kFullLine,
                       24,
                       100,
                       "Y",
                       {kFullLine, "Y"},
                       1,
                       1},
        SizeChangeCase{"a full line on the bottom row then fewer rows: the screen scrolls for the next character",
                       "\x1b[24;1H" + kFullLine,
                       12,
                       80,
                       "Y",
                       {"", "", "", "", "", "", "", "", "", "", kFullLine, "Y"},
                       1,
                       11}),
    [](const testing::TestParamInfo<SizeChangeCase>& info) {
        // Test names may hold only letters, digits and underscores, while the case names are
        // sentences.
        std::string name;
        for (const char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

}  // namespace
