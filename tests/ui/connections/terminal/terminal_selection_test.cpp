/*
 * Feeds output to a small screen and checks the text a selection copies from it. Rows the terminal
 * wrapped must join into one line, while rows ended by the program keep their line feed.
 * CopiedRows ties the screen, its stream and a view together, and turns live row numbers into the
 * absolute lines a selection holds.
 */
#include "ui/connections/terminal/terminal_selection.h"

#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"
#include "terminal/screen_resizer.h"
#include "terminal/view_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace marivelt;

namespace {

// A 20-column screen fed with `output`, and the text of a selection from (0, first row) to the end of
// `last` row of the live screen.
struct CopiedRows {
    // Declared before the stream, which takes its pointer: members are initialised in this order.
    std::unique_ptr<terminal::MVTHistoryScreen> screen = std::make_unique<terminal::MVTHistoryScreen>(20, 6, 50);
    terminal::MVTStream stream{screen.get()};
    terminal::ViewWindow view;

    explicit CopiedRows(const std::string& output) {
        stream.feed(output.data(), output.size());
        view.set_screen(screen.get());
    }
    // The last column is inclusive, so 19 is the end of a 20-column row.
    QString copy(int first, int last, int last_column = 19) const {
        TerminalSelection selection;
        selection.set({0, view.absolute_line(first)}, {last_column, view.absolute_line(last)});
        return selection.text(view, screen->columns());
    }
};

}  // namespace

TEST(TerminalSelection, RowsTheTerminalWrappedCopyAsOneLine) {
    struct Case {
        const char* name;
        std::string output;
        int last_row;
        QString copied;
    };
    // In the first case 7 + 40 characters fill rows 0 and 1 and seven cells of row 2, which puts
    // "ok" on row 3.
    const Case cases[] = {
        {"a long command wraps twice", "$ echo " + std::string(40, 'a') + "\r\nok\r\n", 3,
         "$ echo " + QString(40, 'a') + "\nok"},
        {"blanks where the row wrapped stay", std::string(19, 'x') + " y z\r\n", 1, QString(19, 'x') + " y z"},
        {"a program's own newline at the edge stays", std::string(20, 'x') + "\r\nnext\r\n", 1,
         QString(20, 'x') + "\nnext"},
        {"rows a program ended keep their line feeds", "one   \r\ntwo\r\n", 1, "one\ntwo"},
        {"a row erased after wrapping ends there", std::string(25, 'x') + "\x1b[1;1H\x1b[2Kshort\r\n", 1,
         "short\n" + QString(5, 'x')},
    };
    for (const Case& c : cases) {
        const CopiedRows rows(c.output);
        EXPECT_EQ(rows.copy(0, c.last_row).toStdString(), c.copied.toStdString()) << c.name;
    }
}

TEST(TerminalSelection, AWrappedRowSelectedToItsMiddleEndsThere) {
    // Of 32 characters, 20 fill row 0. Ending at column 4 of row 1 takes five more.
    const CopiedRows rows("$ " + std::string(30, 'b') + "\r\n");
    EXPECT_EQ(rows.copy(0, 1, 4).toStdString(), "$ " + std::string(18, 'b') + "bbbbb");
    EXPECT_EQ(rows.copy(0, 0).toStdString(), "$ " + std::string(18, 'b'));
}

TEST(TerminalSelection, AWrappedRowKeepsTheCellsPastANarrowerGrid) {
    CopiedRows rows(std::string(20, 'c') + "dd\r\n");
    // Rows come before columns here, the reverse of the screen's constructor.
    auto narrow = terminal::ScreenResizer::resize(*rows.screen, 6, 10);
    ASSERT_TRUE(narrow);
    // The view has to show the resized screen before absolute_line() is asked for its lines.
    rows.view.set_screen(narrow.get());
    TerminalSelection selection;
    selection.set({0, rows.view.absolute_line(0)}, {9, rows.view.absolute_line(1)});
    EXPECT_EQ(selection.text(rows.view, 10).toStdString(), std::string(20, 'c') + "dd");
}
