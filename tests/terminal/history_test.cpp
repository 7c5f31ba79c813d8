#include "terminal/history.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"

#include <gtest/gtest.h>

#include <string>

using namespace marivelt::terminal;

namespace {

// Row 0 of a 10-column screen after `output`.
Line line_of(const std::string& output) {
    MVTHistoryScreen scratch(10, 1, 0);
    MVTStream(&scratch).feed(output.data(), output.size());
    return scratch.row(0);
}

}  // namespace

// A line in the history reads as it did on the screen: text, colours, attributes, wide characters, combining
// marks and the wrap flag; and so does the line a history hands back.
TEST(History, KeptLinesReadAsTheyWereWritten) {
    const std::string outputs[] = {
        "plain",
        "\x1b[1;4;31;42mbold\x1b[0m \x1b[38;2;1;2;3mrgb",
        "\xe6\xbc\xa2\xe5\xad\x97 wide",
        "e\xcc\x81\xcc\xa3 marks",
        "",
        "\x1b[44m\x1b[K",  // erased in a colour: cells that hold only a background
    };
    History history(3);
    for (const std::string& output : outputs) {
        Line line = line_of(output);
        line.set_wrapped(output.size() % 2 == 1);
        const Line expected = line;
        history.recycle_append(line);
        EXPECT_TRUE(line.empty());
        EXPECT_FALSE(line.wrapped());
        EXPECT_FALSE(line.has_marks());
        EXPECT_EQ(history.back(), expected) << output;
        EXPECT_EQ(history.back().text(10), expected.text(10)) << output;
        EXPECT_EQ(history.back().text_at(0), expected.text_at(0)) << output;
        EXPECT_EQ(history.back().wrapped(), expected.wrapped()) << output;
        const Line copy = history.back();
        EXPECT_EQ(copy, expected) << output;
        if (output == outputs[3]) {
            EXPECT_EQ(copy.text_at(0), QString::fromUtf8("e\xcc\x81\xcc\xa3"));
        }
    }
    EXPECT_EQ(history.size(), 3);
    EXPECT_EQ(history.dropped(), 3);
    const Line newest = history.back();
    const Line taken = history.take_back();
    EXPECT_EQ(taken, newest);
    EXPECT_EQ(history.size(), 2);
    EXPECT_EQ(history.at(0).text(10), line_of(outputs[3]).text(10));
    EXPECT_EQ(history.at(0).text_at(0), QString::fromUtf8("e\xcc\x81\xcc\xa3"));
}

// The screen row a line leaves keeps its storage for the next line, and a copy of a history line owns its
// cells: it outlives the history.
TEST(History, TheRowKeepsItsStorageAndACopyOutlivesTheHistory) {
    History history(100);
    Line row;
    row.reserve(80);
    const Line wide = line_of("0123456789");
    Line copy;
    for (int i = 0; i < 300; ++i) {
        row = wide;
        const Cell* storage = row.cells().data();
        history.recycle_append(row);
        row.fill(0, 5, Cell{U'x', Color(), Color(), 0});
        EXPECT_EQ(row.cells().data(), storage);
        row.clear();
        if (i == 150) copy = history.at(50);
    }
    history.clear();
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(copy, wide);
    EXPECT_EQ(history.reserved_bytes(), 0u);
}
