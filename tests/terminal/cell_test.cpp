/*
 * Checks that a cell keeps its character and its flags apart, first on a Cell directly and then by
 * feeding UTF-8 through a stream and reading the screen row back.
 */
#include "terminal/cell.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"

#include <gtest/gtest.h>

using namespace marivelt::terminal;

namespace {

// Together with 0x10FFFF this loads both parts of the shared word at once, where a spill either
// way would show.
constexpr std::uint16_t kAllFlags = Cell::PEN_FLAGS | Cell::Wide | Cell::Combined;

}  // namespace

// The character and the flags share a word: each keeps its whole range whatever the other holds.
TEST(TerminalCell, CharacterAndFlagsKeepTheirWholeRangeBesideEachOther) {
    // 0x10FFFF is the highest Unicode code point and needs 21 bits.
    const char32_t characters[] = {U' ', 0, U'\u00e9', 0xFFFD, 0x1F600, 0x10FFFF};
    const std::uint16_t flag_sets[] = {0, Cell::Bold, Cell::Combined, kAllFlags};
    for (const char32_t ch : characters) {
        for (const std::uint16_t flags : flag_sets) {
            Cell cell{ch, Color::rgb(1, 2, 3), Color::indexed(255), flags};
            EXPECT_EQ(cell.ch, ch);
            EXPECT_EQ(cell.flags, flags);
            // Some sets lack Wide; for them clearing it must change nothing.
            cell.flags &= ~Cell::Wide;
            EXPECT_EQ(cell.ch, ch) << "clearing a flag kept the character";
            cell.ch = U'x';
            EXPECT_EQ(cell.flags, flags & ~Cell::Wide) << "a new character kept the flags";
            EXPECT_EQ(cell.fg, Color::rgb(1, 2, 3));
            EXPECT_EQ(cell.bg, Color::indexed(255));
        }
    }
}

TEST(TerminalCell, TheHighestPlanesReachTheScreenWhole) {
    MVTHistoryScreen screen(10, 2, 0);
    MVTStream stream(&screen);
    // U+1F600 (two columns), then U+10FFFD from the last private-use plane, bold.
    stream.feed(QByteArray("\xf0\x9f\x98\x80\x1b[1m\xf4\x8f\xbf\xbd"));
    EXPECT_EQ(screen.row(0).text_at(0), QString::fromUcs4(U"\U0001F600", 1));
    EXPECT_TRUE(screen.row(0).at(0).flags & Cell::Wide);
    // The wide character covers columns 0 and 1, its second cell holding character 0, so the next
    // one lands in column 2.
    EXPECT_EQ(screen.row(0).at(1).ch, 0u);
    EXPECT_EQ(screen.row(0).text_at(2), QString::fromUcs4(U"\U0010FFFD", 1));
    EXPECT_TRUE(screen.row(0).at(2).bold());
}
