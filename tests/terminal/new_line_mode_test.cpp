#include "terminal/modes.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"
#include "terminal/screen_resizer.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace marivelt::terminal;

namespace {

std::string shown_row(const Screen& screen, int r) {
    QString text = screen.row(r).text(screen.columns());
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    return text.toStdString();
}

void send_bytes(MVTStream& stream, const std::string& bytes) {
    stream.feed(bytes.data(), bytes.size());
}

// Rows of a screen `columns` wide built from texts placed at columns; the rest blank.
struct PlacedTexts {
    struct Put {
        int row;
        int column;
        QString text;
    };
    std::vector<Put> puts;
    std::string row(int r, int columns) const {
        QString line(columns, QLatin1Char(' '));
        for (const Put& put : puts) {
            if (put.row == r) line.replace(put.column, put.text.size(), put.text);
        }
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
        return line.toStdString();
    }
};

}  // namespace

TEST(NewLineMode, IsOffOnANewScreenSoALineFeedKeepsTheColumn) {
    MVTHistoryScreen screen(80, 24, 100);
    MVTStream stream(&screen);
    EXPECT_FALSE(screen.has_mode(modes::LNM));
    send_bytes(stream, "\x1b[5;40HA\nB");
    EXPECT_EQ(screen.row(4).text_at(39), "A");
    EXPECT_EQ(screen.row(5).text_at(40), "B");
    EXPECT_EQ(screen.cursor().x, 41);
    EXPECT_EQ(screen.cursor().y, 5);
    // Vertical tab and form feed are line feeds too.
    send_bytes(stream, "\vC\fD");
    EXPECT_EQ(screen.row(6).text_at(41), "C");
    EXPECT_EQ(screen.row(7).text_at(42), "D");
}

TEST(NewLineMode, OnlyCsi20hMakesALineFeedReturnTheCarriage) {
    MVTHistoryScreen screen(80, 24, 100);
    MVTStream stream(&screen);
    send_bytes(stream, "\x1b[20h\x1b[5;40HA\nB");
    EXPECT_TRUE(screen.has_mode(modes::LNM));
    EXPECT_EQ(screen.row(5).text_at(0), "B");
    send_bytes(stream, "\x1b[20l\x1b[10;40HA\nB");
    EXPECT_FALSE(screen.has_mode(modes::LNM));
    EXPECT_EQ(screen.row(10).text_at(40), "B");
    // A private mode 20 is another mode altogether.
    send_bytes(stream, "\x1b[?20h");
    EXPECT_FALSE(screen.has_mode(modes::LNM));
}

TEST(NewLineMode, SurvivesAResizeAndGoesWithAReset) {
    auto screen = std::make_unique<MVTHistoryScreen>(80, 24, 100);
    MVTStream stream(screen.get());
    auto resized = ScreenResizer::resize(*screen, 20, 60);
    ASSERT_TRUE(resized);
    EXPECT_FALSE(resized->has_mode(modes::LNM));

    send_bytes(stream, "\x1b[20h");
    resized = ScreenResizer::resize(*screen, 20, 60);
    ASSERT_TRUE(resized);
    EXPECT_TRUE(resized->has_mode(modes::LNM));
    resized->reset();
    EXPECT_FALSE(resized->has_mode(modes::LNM));
}

// The way a terminal multiplexer draws two panes side by side and a status line: the cursor moves down with
// a line feed and back with backspaces, the panes scroll inside a region above the status line.
TEST(NewLineMode, MultiplexerPanesDrawnWithLineFeedsLandInTheirColumns) {
    MVTHistoryScreen screen(80, 24, 100);
    MVTStream stream(&screen);
    const std::string bar = "\xe2\x94\x82";  // U+2502, the pane border
    send_bytes(stream, "\x1b[H\x1b[2J\x1b[1;23r");
    send_bytes(stream, "\x1b[1;41H" + bar + "\n\b" + bar + "\n\b" + bar);
    send_bytes(stream, "\x1b[1;42Hright1\n\b\b\b\b\b\bright2");
    send_bytes(stream, "\x1b[1;1Hleft1\r\nleft2\r\n");
    send_bytes(stream, "\x1b[3;4Hx\ny");
    send_bytes(stream, "\x1b[24;1H\x1b[7m[0] 0:bash*\x1b[m");
    send_bytes(stream, "\x1b[23;1Hbottom\ntail");

    // The region scrolled up by one line; the status line below it stayed.
    const QString border = QString::fromUtf8(bar.data(), int(bar.size()));
    const PlacedTexts expected{{
        {0, 0, QStringLiteral("left2")},
        {0, 40, border},
        {0, 41, QStringLiteral("right2")},
        {1, 3, QStringLiteral("x")},
        {1, 40, border},
        {2, 4, QStringLiteral("y")},
        {21, 0, QStringLiteral("bottom")},
        {22, 6, QStringLiteral("tail")},
        {23, 0, QStringLiteral("[0] 0:bash*")},
    }};
    for (int r = 0; r < screen.rows(); ++r) EXPECT_EQ(shown_row(screen, r), expected.row(r, 80)) << "row " << r;
    EXPECT_TRUE(screen.row(23).at(0).reverse());
    EXPECT_EQ(screen.cursor().x, 10);
    EXPECT_EQ(screen.cursor().y, 22);
}
