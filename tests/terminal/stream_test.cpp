/*
 * Feeds text and control sequences to a 20x5 screen and compares rows and cursor, plus attributes,
 * history, modes or titles where a case adds a check. One table serves two tests: the first feeds
 * each input whole and compares it with the expected values, the second cuts the same input at
 * different places and compares snapshots with the whole run. A new table entry is therefore
 * tested for split input as well. Runs share no state, because each builds its own Terminal. The
 * tests after the table cover what it can't express, such as swapping the screen under a half-read
 * sequence.
 */
#include "terminal/modes.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"
#include "terminal/screen_snapshot.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <string>
#include <vector>

using namespace marivelt::terminal;
using marivelt::terminal::test_support::screen_snapshot;

// GoogleTest finds PrintTo through the argument's namespace, so it must be declared where QString
// lives. These macros open Qt's namespace when Qt is built with one and do nothing otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace {

// The table's inputs and expectations are written for this width, for instance 25 characters that
// wrap into 20 and 5, so changing it means rewriting cases.
constexpr int kColumns = 20;
// Also sets how many columns at_each_column_of_wide_line tries, as it uses one row for each
// column.
constexpr int kRows = 5;

// A screen with its stream. The screen must be declared first, because members are built in order
// and the stream is given its address.
struct Terminal {
    // The limit of 100 history lines is what the cases with 110 and 130 lines of output run into.
    MVTHistoryScreen screen{kColumns, kRows, 100};
    MVTStream stream{&screen};
    // With LNM on, a bare \n in the inputs also returns to column 0. One case switches it off with
    // CSI 20 l to see the column kept.
    Terminal() { screen.set_mode(modes::LNM); }
    void feed(const std::string& bytes) { stream.feed(bytes.data(), bytes.size()); }
};

// Trailing blanks are cut, so the rows of a case can't tell an erased cell from one never written.
// Cases that care look at the cells in their check.
QString row_text(const Screen& screen, int r) {
    QString text = screen.row(r).text(screen.columns());
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    return text;
}

struct Case {
    const char* name;
    std::string input;
    // Fewer entries than rows is a claim too: an empty list says that the whole screen is blank.
    std::vector<QString> rows;  // expected text of rows 0.. (trailing blanks trimmed); the rest blank
    int cursor_x;
    int cursor_y;
    // Runs after the rows and cursor are compared; leave it out when those say enough.
    std::function<void(const Screen&)> check = nullptr;
};

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// "first\nfirst+1\n...last", numbered lines without a line feed after the last.
std::string numbered_lines(int first, int last) {
    std::string out;
    // No line feed follows the last number, since it would scroll the screen once more and move
    // the cursor off that line.
    for (int i = first; i <= last; ++i) out += std::to_string(i) + (i < last ? "\n" : "");
    return out;
}

// Every wide character on screen keeps both its halves: a left half followed by its right half.
void expect_whole_wide_characters(const Screen& s) {
    // A right half is a cell whose ch is 0. Both directions are tested, so a left half without its
    // partner fails as surely as a lone right half.
    for (int r = 0; r < s.rows(); ++r) {
        const Line& line = s.row(r);
        for (int c = 0; c < s.columns(); ++c) {
            // The column test comes first, so a wide character starting in the last column fails
            // without reading a cell past the edge.
            if (line.at(c).flags & Cell::Wide) {
                EXPECT_TRUE(c + 1 < s.columns() && line.at(c + 1).ch == 0) << "row " << r << " column " << c;
            }
            if (line.at(c).ch == 0) {
                EXPECT_TRUE(c > 0 && (line.at(c - 1).flags & Cell::Wide)) << "row " << r << " column " << c;
            }
        }
    }
}

// "\u4e2d\u6587end" on rows 1 to 5, then on row n `action` at column n (1-based).
std::string at_each_column_of_wide_line(const std::string& action) {
    std::string out;
    // The text fills columns 1-2 and 3-4 with wide characters and 5-7 with "end". So n = 1 and 3
    // hit left halves, 2 and 4 hit right halves, and 5 hits the plain e.
    for (int n = 1; n <= kRows; ++n) {
        const std::string row = std::to_string(n);
        // The literal is broken before "end" because a hex escape takes in each hex digit that
        // follows it, and e is one. The same reason splits other literals in the table.
        out += "\x1b[" + row +
               ";1H\xe4\xb8\xad\xe6\x96\x87"
               "end\x1b[" +
               row + ";" + row + "H" + action;
    }
    return out;
}

// Expected values come from counting cells. For the huge repeat, the row list, the cursor at
// column 1 and the single history line add up to 5 x 20 + 1 = 101 characters: the first a and 100
// repeats, as many as the screen has cells. For the tab after 20 characters, the tab leaves the
// wrap pending, so Y starts the next row.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"plain text", "hello", {"hello"}, 5, 0},
        {"cr lf", "ab\r\ncd", {"ab", "cd"}, 2, 1},
        {"line feed returns to column 0 in LNM", "ab\ncd", {"ab", "cd"}, 2, 1},
        {"line feed without LNM", "\x1b[20lab\ncd", {"ab", "  cd"}, 4, 1},
        {"autowrap", repeat("x", 25), {QString(20, 'x'), QString(5, 'x')}, 5, 1},
        {"tab while a wrap is pending wraps the next character",
         repeat("x", 20) + "\tY",
         {QString(20, 'x'), "Y"},
         1,
         1},
        {"pending wrap is cancelled by CR", repeat("x", 20) + "\rY", {"Y" + QString(19, 'x')}, 1, 0},
        {"no autowrap overwrites the last column",
         "\x1b[?7l" + repeat("x", 19) + "abc",
         {QString(19, 'x') + "c"},
         19,
         0},
        {"cursor position", "\x1b[3;5HX", {"", "", "    X"}, 5, 2},
        {"huge cursor counts are capped",
         "\x1b[999999999C\x1b[999999999BZ",
         {"", "", "", "", QString(19, ' ') + "Z"},
         19,
         4},
        {"huge repeat count is capped",
         "a\x1b[999999999b",
         {QString(20, 'a'), QString(20, 'a'), QString(20, 'a'), QString(20, 'a'), "a"},
         1,
         4,
         [](const Screen& s) { EXPECT_EQ(s.history_top().size(), 1); }},
        {"cursor up/down/forward/back", "\x1b[3;3H\x1b[2A\x1b[4C\x1b[1BX\x1b[3DY", {"", "    Y X"}, 5, 1},
        {"next and previous line", "ab\x1b[2Ecd\x1b[1Fe", {"ab", "e", "cd"}, 1, 1},
        {"column and line absolute", "\x1b[7G1\x1b[3d2\x1b[2`3", {"      1", "", " 3     2"}, 2, 2},
        {"erase to end of line", "abcdef\x1b[1;3H\x1b[K", {"ab"}, 2, 0},
        {"erase to start of line", "abcdef\x1b[1;3H\x1b[1K", {"   def"}, 2, 0},
        {"erase whole line", "abcdef\x1b[2K", {""}, 6, 0},
        {"erase display below", "ab\r\ncd\r\nef\x1b[2;2H\x1b[J", {"ab", "c"}, 1, 1},
        {"erase display above", "ab\r\ncd\r\nef\x1b[2;2H\x1b[1J", {"", "", "ef"}, 1, 1},
        {"erase display all keeps the cursor", "abc\x1b[2J", {}, 3, 0},
        {"erase saved lines clears the history only",
         "1\n2\n3\n4\n5\n6\n7\x1b[3J",
         {"3", "4", "5", "6", "7"},
         1,
         4,
         [](const Screen& s) { EXPECT_EQ(s.history_top().size(), 0); }},
        {"erase characters", "abcdef\x1b[1;2H\x1b[3X", {"a   ef"}, 1, 0},
        {"insert characters", "abcdef\x1b[1;2H\x1b[2@", {"a  bcdef"}, 1, 0},
        {"insert characters pushes cells off the edge",
         repeat("x", 18) + "yz\x1b[1;1H\x1b[3@",
         {"   " + QString(17, 'x')},
         0,
         0},
        {"delete characters", "abcdef\x1b[1;2H\x1b[2P", {"adef"}, 1, 0},
        {"insert lines", "1\r\n2\r\n3\x1b[2;1H\x1b[L", {"1", "", "2", "3"}, 0, 1},
        {"delete lines", "1\r\n2\r\n3\x1b[1;1H\x1b[M", {"2", "3"}, 0, 0},
        {"insert lines inside a scroll region", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;1H\x1b[L", {"1", "", "2", "4"}, 0, 1},
        {"line feed at region bottom scrolls the region",
         "1\r\n2\r\n3\r\n4\r\n5\x1b[2;3r\x1b[3;1H\nX",
         {"1", "3", "X", "4", "5"},
         1,
         2,
         [](const Screen& s) {
             // The line pushed out at the top of the region goes to the history although row 1
             // above it stays in place. The assertion guards the at(0) that follows.
             ASSERT_EQ(s.history_top().size(), 1);
             EXPECT_EQ(s.history_top().at(0).text(1), "2");
         }},
        {"scroll region set homes the cursor",
         "abc\x1b[2;4r",
         {"abc"},
         0,
         0,
         [](const Screen& s) {
             // The sequence counts rows from 1 and Region from 0, both ends included, so 2;4
             // becomes {1, 3}.
             EXPECT_EQ(s.scroll_region(), (Screen::Region{1, 3}));
         }},
        {"origin mode addresses inside the region", "\x1b[2;4r\x1b[?6h\x1b[1;1HX\x1b[9;1HY", {"", "X", "", "Y"}, 1, 3},
        {"full-screen region is no region",
         "\x1b[2;4r\x1b[r",
         {},
         0,
         0,
         [](const Screen& s) { EXPECT_FALSE(s.scroll_region().has_value()); }},
        {"tab stops", "a\tb\tc", {"a       b       c"}, 17, 0},
        {"set and clear tab stops", "\x1b[3g\x1b[1;4H\x1bH\r\tX\tY", {"   X               Y"}, 19, 0},
        {"backward tab", "\x1b[1;12H\x1b[ZX", {"        X"}, 9, 0},
        {"backspace", "ab\bX", {"aX"}, 2, 0},
        {"DEL is ignored",
         "a\x7f"
         "b",
         {"ab"},
         2,
         0},
        {"SGR attributes and 16 colours",
         "\x1b[1;3;4;7;31;42mX\x1b[0mY\x1b[91;102mZ",
         {"XYZ"},
         3,
         0,
         [](const Screen& s) {
             // One sequence sets four attributes and both colours, which shows that its parameters
             // are applied one after another to the same character.
             const Cell& x = s.row(0).at(0);
             EXPECT_TRUE(x.bold() && x.italics() && x.underscore() && x.reverse());
             EXPECT_EQ(x.fg_text(), "red");
             EXPECT_EQ(x.bg_text(), "green");
             // Parameter 0 clears attributes and colours together, so Y must look like a cell that
             // was never styled.
             const Cell& y = s.row(0).at(1);
             EXPECT_EQ(y.flags, 0);
             EXPECT_EQ(y.fg_text(), "default");
             EXPECT_EQ(s.row(0).at(2).fg_text(), "brightred");
             EXPECT_EQ(s.row(0).at(2).bg_text(), "brightgreen");
         }},
        {"SGR resets of single attributes",
         "\x1b[1;3;4;7mA\x1b[22;23;24;27mB\x1b[31;41mC\x1b[39;49mD",
         {"ABCD"},
         4,
         0,
         [](const Screen& s) {
             // 22, 23, 24 and 27 switch off bold, italics, underline and reverse one by one. No
             // flag may remain after all four.
             EXPECT_EQ(s.row(0).at(1).flags, 0);
             EXPECT_EQ(s.row(0).at(2).fg_text(), "red");
             EXPECT_EQ(s.row(0).at(3).fg_text(), "default");
             EXPECT_EQ(s.row(0).at(3).bg_text(), "default");
         }},
        {"256 colours",
         "\x1b[38;5;196;48;5;21mX\x1b[38;5;3mY",
         {"XY"},
         2,
         0,
         [](const Screen& s) {
             // Indexes from 16 up read back as numbers, while index 3 below reads back as the name
             // yellow, just as SGR 33 would give.
             EXPECT_EQ(s.row(0).at(0).fg_text(), "196");
             EXPECT_EQ(s.row(0).at(0).bg_text(), "21");
             EXPECT_EQ(s.row(0).at(1).fg_text(), "yellow");
         }},
        {"true colour, semicolon and colon forms",
         "\x1b[38;2;255;128;0mX\x1b[48:2::1:2:3mY\x1b[38:5:100mZ",
         {"XYZ"},
         3,
         0,
         [](const Screen& s) {
             // The components are written as two hex digits each: 255, 128, 0 gives ff, 80, 00.
             EXPECT_EQ(s.row(0).at(0).fg_text(), "ff8000");
             // The colon form has an empty field after the 2, the place of a colour space. It must
             // be skipped, or the colour would start with that field instead of 1.
             EXPECT_EQ(s.row(0).at(1).bg_text(), "010203");
             EXPECT_EQ(s.row(0).at(2).fg_text(), "100");
         }},
        {"erase fills with the current background",
         "\x1b[44m\x1b[2K",
         {},
         0,
         0,
         [](const Screen& s) { EXPECT_EQ(s.row(0).at(10).bg_text(), "blue"); }},
        {"private SGR is ignored",
         "\x1b[>4;1mX",
         {"X"},
         1,
         0,
         [](const Screen& s) { EXPECT_EQ(s.row(0).at(0).flags, 0); }},
        {"wide characters take two cells",
         "a\xe6\xbc\xa2"
         "b",
         {"a\u6f22b"},
         4,
         0,
         [](const Screen& s) {
             // The left cell holds the character and the Wide flag, the right cell has no text of
             // its own. So b is at column 3 and the cursor ends at 4.
             EXPECT_EQ(s.row(0).text_at(1), QString::fromUtf8("\xe6\xbc\xa2"));
             EXPECT_TRUE(s.row(0).at(1).flags & Cell::Wide);
             EXPECT_EQ(s.row(0).text_at(2), "");
             EXPECT_EQ(s.row(0).text_at(3), "b");
         }},
        {"wide character at the last column wraps",
         repeat("x", 19) + "\xe6\xbc\xa2",
         {QString(19, 'x'), "\u6f22"},
         2,
         1},
        {"overwriting half a wide character blanks the other",
         "\xe6\xbc\xa2\xe6\xbc\xa2\x1b[1;2HX",
         {" X\u6f22"},
         2,
         0},
        {"insert mode at the right half of a wide character blanks both halves, at the left half shifts it",
         "\xe6\xbc\xa2\x1b[1;2H\x1b[4hX\x1b[4l\r\n"
         "\xe6\xbc\xa2\x1b[2;1H\x1b[4hX\x1b[4l",
         {" X", "X\u6f22"},
         1,
         1,
         [](const Screen& s) {
             // On row 0 the X enters between the two halves, so neither may survive: the left one
             // becomes a blank and the right one is blanked as it moves to column 2.
             for (int c = 0; c < 3; ++c) EXPECT_FALSE(s.row(0).at(c).flags & Cell::Wide) << c;
             // On row 1 the insertion is at the left half, so the character moves to columns 1 and
             // 2 in one piece.
             EXPECT_TRUE(s.row(1).at(1).flags & Cell::Wide);
             expect_whole_wide_characters(s);
         }},
        {"insert characters at the right half of a wide character blanks both halves, at the left half shifts it",
         "\xe6\xbc\xa2"
         "ab\x1b[1;2H\x1b[@\r\n"
         "ab\xe6\xbc\xa2\x1b[2;3H\x1b[@",
         {"   ab", "ab \u6f22"},
         2,
         1,
         [](const Screen& s) {
             // Five cells in order: the blanked left half, the inserted blank, the blanked right
             // half, then a and b.
             EXPECT_EQ(s.row(0).text(5), "   ab");
             EXPECT_FALSE(s.row(0).at(0).flags & Cell::Wide);
             EXPECT_EQ(s.row(1).text(5), "ab \u6f22");
             // The insertion at column 2 moved the character to columns 3 and 4, and its left half
             // kept the flag.
             EXPECT_TRUE(s.row(1).at(3).flags & Cell::Wide);
         }},
        // The issue's line at every column: the left half shifts the character whole, the
        // right half splits it.
        {"insert characters at each column of a line of wide characters",
         at_each_column_of_wide_line("\x1b[@"),
         {" \u4e2d\u6587end", "   \u6587end", "\u4e2d \u6587end", "\u4e2d   end", "\u4e2d\u6587 end"},
         4,
         4,
         expect_whole_wide_characters},
        {"insert mode at each column of a line of wide characters",
         "\x1b[4h" + at_each_column_of_wide_line("X") + "\x1b[4l",
         {"X\u4e2d\u6587end", " X \u6587end", "\u4e2dX\u6587end", "\u4e2d X end", "\u4e2d\u6587Xend"},
         5,
         4,
         expect_whole_wide_characters},
        {"inserting before a wide character shifts it by the count, a wide one too",
         "\xe4\xb8\xad\x1b[1;1H\x1b[2@\r\n"
         "\xe4\xb8\xad\xe6\x96\x87\x1b[2;1H\x1b[4h\xe6\xbc\xa2\x1b[4l",
         {"  \u4e2d", "\u6f22\u4e2d\u6587"},
         2,
         1,
         expect_whole_wide_characters},
        {"a wide character pushed against the margin loses its cut left half",
         repeat("x", 18) + "\xe4\xb8\xad\x1b[1;1H\x1b[@\r\n" + repeat("x", 18) + "\xe4\xb8\xad\x1b[2;1H\x1b[4hY\x1b[4l",
         {" " + QString(18, 'x'), "Y" + QString(18, 'x')},
         1,
         1,
         [](const Screen& s) {
             // The character starts in columns 18 and 19. Moved by one, its right half falls off
             // the edge and its left half would stand alone in column 19, so that cell must turn
             // blank.
             for (int r = 0; r < 2; ++r) EXPECT_FALSE(s.row(r).at(kColumns - 1).flags & Cell::Wide) << r;
             expect_whole_wide_characters(s);
         }},
        {"combining marks stay with their base",
         "e\xcc\x81x",
         {"e\u0301x"},
         2,
         0,
         [](const Screen& s) {
             // The mark is added to the cell of its base and takes no column, which is why x
             // follows at column 1.
             EXPECT_EQ(s.row(0).text_at(0), QString::fromUtf8("e\xcc\x81"));
             EXPECT_EQ(s.row(0).text_at(1), "x");
         }},
        {"multi-byte text",
         "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xf0\x9f\x98\x80",
         {"za\u017c\u00f3\u0142\u0107 \U0001F600"},
         9,
         0},
        {"ill-formed UTF-8 becomes U+FFFD",
         "a\xff"
         "b\xe2\x82"
         "c\xed\xa0\x80",
         {"a\ufffdb\ufffdc\ufffd\ufffd\ufffd"},
         8,
         0},
        {"DEC special graphics", "\x1b(0qx\x1b(Bq", {"\u2500\u2502q"}, 3, 0},
        {"UK set", "\x1b(A#\x1b(B#", {"\u00a3#"}, 2, 0},
        {"shift out selects G1", "\x1b)0\x0eq\x0fq", {"\u2500q"}, 2, 0},
        {"OSC title ended by BEL",
         "\x1b]0;hello\x07X",
         {"X"},
         1,
         0,
         [](const Screen& s) {
             // OSC 0 sets both the window title and the icon name from one string.
             EXPECT_EQ(s.title(), "hello");
             EXPECT_EQ(s.icon_name(), "hello");
         }},
        {"OSC title and icon ended by ST",
         "\x1b]2;t\xc3\xa9\x1b\\\x1b]1;i\x1b\\X",
         {"X"},
         1,
         0,
         [](const Screen& s) {
             // OSC 2 sets the title alone and OSC 1 the icon name alone; were either to set both,
             // the two values here would come out equal.
             EXPECT_EQ(s.title(), "t\u00e9");
             EXPECT_EQ(s.icon_name(), "i");
         }},
        {"overlong OSC is dropped",
         "\x1b]2;" + repeat("y", 10000) + "\x07X",
         {"X"},
         1,
         0,
         [](const Screen& s) { EXPECT_EQ(s.title(), ""); }},
        {"CAN aborts a sequence", "\x1b[3\x18X", {"X"}, 1, 0},
        {"SUB aborts an OSC", "\x1b]2;abc\x1aX", {"X"}, 1, 0, [](const Screen& s) { EXPECT_EQ(s.title(), ""); }},
        {"ESC restarts a sequence", "\x1b[3\x1b[2CX", {"  X"}, 3, 0},
        {"C0 controls execute inside CSI", "ab\x1b[1\rCX", {"aX"}, 2, 0},
        {"too many parameters are capped",
         "\x1b[" + repeat("1;", 100) + "31mX",
         {"X"},
         1,
         0,
         [](const Screen& s) { EXPECT_TRUE(s.row(0).at(0).bold()); }},
        {"DCS is skipped", "\x1bP1$qm\x1b\\X", {"X"}, 1, 0},
        {"APC and PM are skipped", "\x1b_foo\x1b\\\x1b^bar\x1b\\X", {"X"}, 1, 0},
        {"C1 CSI as a UTF-8 character is not executed",
         "\xc2\x9b"
         "2CX",
         {"2CX"},
         3,
         0},
        {"C1 index, next line, tab set and reverse index as UTF-8 characters are not executed",
         "\x1b[3gab\xc2\x88\r\tX\xc2\x84Y\xc2\x85Z\xc2\x8dW",
         {"ab" + QString(17, ' ') + "X", "YZW"},
         3,
         1},
        {"C1 string starts as UTF-8 characters hide no output",
         "a\xc2\x9e"
         "b\xc2\x9d"
         "2;t\x07"
         "c\xc2\x90"
         "d\xc2\x9c"
         "e\x1b[1mf",
         {"ab2;tcdef"},
         9,
         0,
         [](const Screen& s) {
             // The encoded C1 characters start no string, so "2;t" is printed as text and the
             // title stays unset.
             EXPECT_EQ(s.title(), "");
             // The escape sequence after them still works: f, the ninth printed character, is bold
             // at column 8.
             EXPECT_TRUE(s.row(0).at(8).bold());
         }},
        {"next line escape",
         "ab\x1b"
         "EX",
         {"ab", "X"},
         1,
         1},
        {"parameter after an intermediate voids the sequence", "ab\x1b[ 1CX\x1b[1 CY", {"abXY"}, 4, 0},
        {"line absolute in origin mode counts from the region", "\x1b[2;4r\x1b[?6h\x1b[2dX", {"", "", "X"}, 1, 2},
        {"SGR codes for the other attributes, on and off",
         "\x1b[2;5;8;9mA\x1b[6;21mB\x1b[25;28;29;24;22mC\x1b[4mD\x1b[4:0mE",
         {"ABCDE"},
         5,
         0,
         [](const Screen& s) {
             const auto a = Cell::Dim | Cell::Blink | Cell::Conceal | Cell::Strikethrough;
             EXPECT_EQ(s.row(0).at(0).flags, a);
             // 6 is a second blink code and changes nothing here, while 21 adds the underline.
             EXPECT_EQ(s.row(0).at(1).flags, a | Cell::Underscore);
             // Five codes clear five flags: 25 blink, 28 conceal, 29 strikethrough, 24 underline
             // and 22 dim.
             EXPECT_EQ(s.row(0).at(2).flags, 0);
             EXPECT_EQ(s.row(0).at(3).flags, Cell::Underscore);
             // In 4:0 the 0 belongs to the 4 and means no underline. Read as a plain 4 it would
             // leave the underline of D on.
             EXPECT_EQ(s.row(0).at(4).flags, 0);
         }},
        {"save and restore cursor",
         "\x1b[2;3H\x1b[1m\x1b"
         "7\x1b[0m\x1b[5;5H\x1b"
         "8X",
         {"", "  X"},
         3,
         1,
         [](const Screen& s) { EXPECT_TRUE(s.row(1).at(2).bold()); }},
        {"CSI s and u", "\x1b[2;3H\x1b[s\x1b[5;5H\x1b[uX", {"", "  X"}, 3, 1},
        {"index and reverse index",
         "\x1b[2;1H\x1b"
         "D\x1bMX\x1bMY",
         {" Y", "X"},
         2,
         0},
        {"reverse index at the top feeds the lower history",
         "top\x1b[1;1H\x1bMX",
         {"X", "top"},
         1,
         0,
         [](const Screen& s) { EXPECT_EQ(s.history_bottom().size(), 1); }},
        {"output scrolls into the upper history",
         "1\n2\n3\n4\n5\n6\n7",
         {"3", "4", "5", "6", "7"},
         1,
         4,
         [](const Screen& s) {
             // Seven lines on five rows push two out, and the oldest comes first in the history.
             ASSERT_EQ(s.history_top().size(), 2);
             EXPECT_EQ(s.history_top().at(0).text(1), "1");
             EXPECT_EQ(s.history_top().at(1).text(1), "2");
         }},
        {"alternate screen 1049 restores the main screen and cursor",
         "main\x1b[?1049h\x1b[2;2Halt\x1b[?1049l",
         {"main"},
         4,
         0,
         [](const Screen& s) { EXPECT_FALSE(s.alternate_active()); }},
        {"alternate screen leaves the history alone",
         "a\nb\x1b[?1049h" + repeat("x\n", 12) + "y\x1b[2S",
         {"x", "x", "y"},
         1,
         4,
         [](const Screen& s) {
             // Thirteen lines and a scroll up by two run on the alternate screen without adding a
             // history line. The case ends without leaving it, so the rows compared are the
             // alternate ones.
             EXPECT_TRUE(s.alternate_active());
             EXPECT_EQ(s.history_top().size(), 0);
             EXPECT_TRUE(s.has_mode(modes::ALT_SCREEN_SAVE_CURSOR));
         }},
        {"output scrolling past the history keeps its newest lines",
         numbered_lines(1, 130),
         {"126", "127", "128", "129", "130"},
         3,
         4,
         [](const Screen& s) {
             // 125 lines leave the screen and the history holds 100, so the oldest 25 are dropped
             // and 26 to 125 remain.
             ASSERT_EQ(s.history_top().size(), 100);
             EXPECT_EQ(s.history_top().dropped(), 25);
             // text(3) pads to three cells, which is why the two-digit number has a trailing blank
             // here.
             EXPECT_EQ(s.history_top().at(0).text(3), "26 ");
             EXPECT_EQ(s.history_top().back().text(3), "125");
         }},
        {"a scroll region after the screen has scrolled",
         numbered_lines(1, 7) + "\x1b[2;4r\x1b[4;1H\nX",
         {"3", "5", "6", "X", "7"},
         1,
         3,
         [](const Screen& s) {
             // Seven lines leave 3 to 7 on screen and 1 and 2 in the history. The region then
             // holds 4, 5 and 6, and the line feed at its bottom pushes 4 out as the third history
             // line.
             ASSERT_EQ(s.history_top().size(), 3);
             EXPECT_EQ(s.history_top().at(2).text(1), "4");
         }},
        {"alternate screen during heavy scrolling leaves the scrolled main screen and history",
         numbered_lines(1, 110) + "\x1b[?1049h" + repeat("alt\n", 150) + "\x1b[3;2r" + repeat("\x1bM", 20) +
             "\x1b[?1049l",
         {"106", "107", "108", "109", "110"},
         3,
         4,
         [](const Screen& s) {
             ASSERT_EQ(s.history_top().size(), 100);
             EXPECT_EQ(s.history_top().at(0).text(1), "6");
             EXPECT_EQ(s.history_top().back().text(3), "105");
             // On the main screen a reverse index at the top feeds the lower history. Here twenty
             // of them run on five alternate rows, and none may do so.
             EXPECT_EQ(s.history_bottom().size(), 0);
         }},
        {"alternate screen 47 keeps the cursor", "ab\x1b[?47hcd\x1b[?47l", {"ab"}, 4, 0},
        {"alternate screen 1047 clears on leaving", "ab\x1b[?1047hcd\x1b[?1047lX", {"ab  X"}, 5, 0},
        {"cursor hidden and shown",
         "\x1b[?25l",
         {},
         0,
         0,
         [](const Screen& s) {
             // Hiding the cursor shows in two places, the cursor's own flag and the mode set, and
             // both must agree.
             EXPECT_TRUE(s.cursor().hidden);
             EXPECT_FALSE(s.has_mode(modes::DECTCEM));
         }},
        {"application cursor keys and bracketed paste modes",
         "\x1b[?1;2004h",
         {},
         0,
         0,
         [](const Screen& s) {
             // Private mode 1 is looked up as 32, not as 1: private modes are kept under numbers
             // of their own. The two checks together also show that one sequence can set several
             // modes.
             EXPECT_TRUE(s.has_mode(32));
             EXPECT_TRUE(s.has_mode(modes::BRACKETED_PASTE));
         }},
        {"insert mode", "abc\x1b[1;1H\x1b[4hX\x1b[4l", {"Xabc"}, 1, 0},
        {"alignment display",
         "\x1b#8",
         {QString(20, 'E'), QString(20, 'E'), QString(20, 'E'), QString(20, 'E'), QString(20, 'E')},
         0,
         0},
        {"full reset",
         "abc\x1b[?1h\x1b]2;t\x07\x1b"
         "c",
         {},
         0,
         0,
         [](const Screen& s) {
             // Both the mode and the title were set just before the reset, so these checks fail if
             // the reset clears only the cells.
             EXPECT_FALSE(s.has_mode(modes::DECCKM));
             EXPECT_EQ(s.title(), "");
         }},
        {"soft reset",
         "\x1b[?1h\x1b[1m\x1b[2;3r\x1b[!pX",
         {"X"},
         1,
         0,
         [](const Screen& s) {
             // The input turned on a mode, bold and a region first. The X goes to the top left
             // because setting the region had already homed the cursor.
             EXPECT_FALSE(s.has_mode(modes::DECCKM));
             EXPECT_FALSE(s.scroll_region().has_value());
             EXPECT_FALSE(s.row(0).at(0).bold());
         }},
        {"scroll up through the parser table",
         "1\r\n2\r\n3\x1b[2S",
         {"3"},
         1,
         2,
         [](const Screen& s) { EXPECT_EQ(s.history_top().size(), 2); }},
        {"private scroll up does nothing", "1\x1b[?2S", {"1"}, 1, 0},
    };
    return table;
}

// Compares all rows of the screen, not just the listed ones, and puts the case name into each
// message, since the whole table runs inside one test.
void expect_case(const Case& c, const Terminal& t) {
    for (int r = 0; r < kRows; ++r) {
        const QString expected = r < int(c.rows.size()) ? c.rows[std::size_t(r)] : QString();
        EXPECT_EQ(row_text(t.screen, r).toStdString(), expected.toStdString()) << c.name << ": row " << r;
    }
    EXPECT_EQ(t.screen.cursor().x, c.cursor_x) << c.name;
    EXPECT_EQ(t.screen.cursor().y, c.cursor_y) << c.name;
    if (c.check) {
        // The checks don't know which case they belong to, so the trace adds its name to their
        // failures.
        SCOPED_TRACE(c.name);
        c.check(t.screen);
    }
}

}  // namespace

TEST(TerminalStream, TableFedWhole) {
    for (const Case& c : cases()) {
        Terminal t;
        t.feed(c.input);
        expect_case(c, t);
    }
}

// Cuts each input at each byte, which puts boundaries inside escape sequences, parameters and
// UTF-8 characters. The parser must carry its state from one feed to the next for the snapshots to
// match.
TEST(TerminalStream, TableGivesTheSameScreenWhereverTheInputIsSplit) {
    for (const Case& c : cases()) {
        Terminal whole;
        whole.feed(c.input);
        const std::string expected = screen_snapshot(whole.screen);
        // Starts at 1 and stops before the end so that both parts hold something. The work grows
        // with the square of the input: the title case of about 10,000 bytes is fed some 10,000
        // times, so keep new inputs short.
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
            Terminal split;
            split.feed(c.input.substr(0, cut));
            split.feed(c.input.substr(cut));
            // An assertion rather than an expectation, as a case that breaks at one cut would
            // likely break at many more and flood the output.
            ASSERT_EQ(screen_snapshot(split.screen), expected) << c.name << ": split at " << cut;
        }
        Terminal bytewise;
        for (char ch : c.input) bytewise.feed(std::string(1, ch));
        ASSERT_EQ(screen_snapshot(bytewise.screen), expected) << c.name << ": byte by byte";
    }
}

// The title arrives in 256 pieces of 64 KiB. The parser has to stay inside the string through all
// of them, drop it, and take up normal output again right after the BEL.
TEST(TerminalStream, HugeOscTitleIsSkippedWithoutHoldingIt) {
    Terminal t;
    t.feed("\x1b]2;");
    const std::string chunk(64 * 1024, 'y');
    for (int i = 0; i < 256; ++i) t.feed(chunk);  // 16 MiB of title
    t.feed("\x07ok");
    EXPECT_EQ(t.screen.title(), "");
    EXPECT_EQ(row_text(t.screen, 0), "ok");
}

TEST(TerminalStream, BaseTableHasNoScrollUpButTheWidgetParserHas) {
    // The tables are indexed by the final byte less 0x40, the lowest final byte of a CSI sequence,
    // so S (0x53) is entry 19. A null entry means that no handler exists.
    EXPECT_EQ(Stream::base_csi_table()['S' - 0x40], nullptr);
    EXPECT_NE(MVTStream::mvt_csi_table()['S' - 0x40], nullptr);
    EXPECT_NE(MVTStream::mvt_csi_table()['T' - 0x40], nullptr);
    // For m both tables hold the same handler, so the extended table adds to the base one without
    // replacing this entry.
    EXPECT_EQ(MVTStream::mvt_csi_table()['m' - 0x40], Stream::base_csi_table()['m' - 0x40]);
}

// The first feed stops in the middle of a sequence. After the switch, "C" completes it on the new
// screen: the cursor moves three columns and X is printed at column 3, while the first screen
// stays blank.
TEST(TerminalStream, DetachedParserKeepsItsStateForTheNextScreen) {
    Terminal t;
    t.feed("\x1b[3");
    MVTHistoryScreen other(kColumns, kRows, 100);
    // Goes in this order, detach and then attach, so that the second half of the sequence reaches
    // only the new screen.
    t.stream.detach(&t.screen);
    t.stream.attach(&other);
    t.feed("CX");
    EXPECT_EQ(row_text(other, 0), "   X");
    EXPECT_EQ(row_text(t.screen, 0), "");
}

TEST(TerminalColor, TextForms) {
    // Names are matched without regard to case, as the next line shows with capitals throughout.
    EXPECT_EQ(Color::from_text("Red"), Color::indexed(1));
    EXPECT_EQ(Color::from_text("BRIGHTWHITE"), Color::indexed(15));
    EXPECT_EQ(Color::from_text("196"), Color::indexed(196));
    // Six digits are read as a hex colour even when all of them are decimal, while the three
    // digits of 196 above are a palette index.
    EXPECT_EQ(Color::from_text("808080"), Color::rgb(0x80, 0x80, 0x80));
    EXPECT_EQ(Color::from_text(""), Color());
    // Unknown text falls back to the default colour and does not raise an error.
    EXPECT_EQ(Color::from_text("nonsense"), Color());
    // Each component takes two lower-case hex digits with a leading zero, so the text is six
    // characters long and can't be mistaken for an index.
    EXPECT_EQ(Color::rgb(1, 2, 255).text(), "0102ff");
    EXPECT_EQ(Color::indexed(255).text(), "255");
}
