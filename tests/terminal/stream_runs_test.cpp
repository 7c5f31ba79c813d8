#include "terminal/char_width.h"
#include "terminal/modes.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"
#include "terminal/screen_snapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace marivelt::terminal;
using marivelt::terminal::test_support::screen_snapshot;

namespace {

// Pieces of output that meet every way the parser and the screen take text and sequences: runs of
// ASCII and of multi-byte text, wide characters, combining marks, C1 code points, ill-formed UTF-8,
// whole and unusual control sequences, and the modes that change how a character is drawn.
const std::vector<std::string>& output_pieces() {
    static const std::vector<std::string> pieces = {
        "plain words ",
        "x",
        "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 ",   // two-byte text
        "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b",  // wide characters
        "\xf0\x9f\x98\x80",                      // a wide character of four bytes
        "e\xcc\x81",                             // a combining mark after its base
        "\xe6\xbc\xa2\xcc\x81",                  // a combining mark after a wide character
        "\xe2\x80\x8b",                          // zero width space
        "\xc2\x85\xc2\x9b",                      // C1 code points as characters
        "\xc3(",                                 // ill-formed: a lead without its continuation
        "\xe2\x82",                              // ill-formed: cut short
        "\xff\xc0\xaf",                          // bytes that never start a character
        "\xed\xa0\x80",                          // an encoded surrogate
        "\xf4\x90\x80\x80",                      // beyond the last code point
        "\r\n",
        "\n",
        "\t",
        "\b",
        "\x1b[0m",
        "\x1b[1;4;31;42m",
        "\x1b[38;5;196m",
        "\x1b[38:2::10:20:30m",
        "\x1b[48;2;1;2;3m",
        "\x1b[3;5H",
        "\x1b[H",
        "\x1b[2C",
        "\x1b[K",
        "\x1b[1K",
        "\x1b[2J",
        "\x1b[2@",
        "\x1b[3P",
        "\x1b[2X",
        "\x1b[4h",  // insert mode
        "\x1b[4l",
        "\x1b[?7l",  // no autowrap
        "\x1b[?7h",
        "\x1b[2;3r",
        "\x1b[r",
        "\x1b[2S",
        "\x1b[T",
        "\x1b[3b",  // repeat the last character
        "\x1b[?1049h",
        "\x1b[?1049l",
        "\x1b(0lqk\x1b(B",  // DEC graphics
        "\x0e\x1b)0q\x0f",
        "\x1b[1 q",       // an intermediate: the sequence goes byte by byte
        "\x1b[1\x7f;2H",  // DEL inside a sequence
        "\x1b[1\r;2H",    // a control inside a sequence
        "\x1b[1?2H",      // a private marker after a parameter
        "\x1b]2;title\x07",
        "\x1b"
        "7",
        "\x1b"
        "8",
        "\x1bM",
        "\x1b",
        "\x1b[",
    };
    return pieces;
}

std::string generated_output(std::mt19937& rng, std::size_t pieces) {
    const auto& all = output_pieces();
    std::string out;
    for (std::size_t i = 0; i < pieces; ++i) out += all[rng() % all.size()];
    return out;
}

struct Fed {
    MVTHistoryScreen screen;
    MVTStream stream{&screen};
    Fed(int columns, int rows) : screen(columns, rows, 50) { screen.set_mode(modes::LNM); }
};

}  // namespace

TEST(TerminalStreamRuns, OutputGivesTheSameScreenWholeInPiecesAndByteByByte) {
    struct Size {
        int columns;
        int rows;
    };
    const Size sizes[] = {{20, 5}, {7, 3}, {2, 2}, {1, 1}};
    std::mt19937 rng(7);
    for (const Size size : sizes) {
        for (int round = 0; round < 150; ++round) {
            const std::string input = generated_output(rng, 80);
            Fed whole(size.columns, size.rows);
            whole.stream.feed(input.data(), input.size());
            const std::string expected = screen_snapshot(whole.screen);

            Fed bytewise(size.columns, size.rows);
            for (char ch : input) bytewise.stream.feed(&ch, 1);
            ASSERT_EQ(screen_snapshot(bytewise.screen), expected)
                << size.columns << "x" << size.rows << " round " << round << ", byte by byte";

            Fed pieces(size.columns, size.rows);
            for (std::size_t at = 0; at < input.size();) {
                const std::size_t length = std::min<std::size_t>(1 + rng() % 24, input.size() - at);
                pieces.stream.feed(input.data() + at, length);
                at += length;
            }
            ASSERT_EQ(screen_snapshot(pieces.screen), expected)
                << size.columns << "x" << size.rows << " round " << round << ", in pieces";
        }
    }
}

TEST(TerminalCharWidth, LookupAgreesWithTheRangesForEveryCodePoint) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        ASSERT_EQ(char_width(cp), char_width_from_ranges(cp)) << std::hex << std::uint32_t(cp);
    }
}

TEST(TerminalCharWidth, KnownWidths) {
    struct Known {
        char32_t cp;
        int width;
    };
    const Known known[] = {
        {U'a', 1},   {0x00F3, 1}, {0x0301, 0},  {0x200B, 0},  {0x1100, 2},  {0x4E2D, 2},  {0xAC00, 2},
        {0xFF01, 2}, {0xFE0F, 0}, {0x1F600, 2}, {0x20000, 2}, {0x3134A, 2}, {0xE0100, 0}, {0x10FFFF, 1},
    };
    for (const Known k : known) EXPECT_EQ(char_width(k.cp), k.width) << std::hex << std::uint32_t(k.cp);
}

// A row may hold a right half whose left half is gone (rows are stored whole into a screen, and kept
// at any width). Text written over it at once must leave what writing it character by character does.
TEST(TerminalStreamRuns, TextOverALoneRightHalfMatchesCharacterByCharacter) {
    const std::string texts[] = {"abcdef", "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b", "za\xc5\xbc\xc3\xb3\xc5\x82"};
    for (const std::string& text : texts) {
        auto fed = [&](bool at_once) {
            auto terminal = std::make_unique<Fed>(20, 3);
            Line row;
            for (int c = 0; c < 8; ++c) row.set(c, Cell{char32_t(U'0' + c), {}, {}, 0});
            row.set(3, Cell{0, {}, {}, 0});  // its left half, column 2, is a narrow character
            terminal->screen.set_row(0, row);
            const std::string input = "\x1b[1;2H" + text;
            if (at_once) {
                terminal->stream.feed(input.data(), input.size());
            } else {
                for (char ch : input) terminal->stream.feed(&ch, 1);
            }
            return screen_snapshot(terminal->screen);
        };
        EXPECT_EQ(fed(true), fed(false)) << text;
    }
}
