/*
 * Drives a whole terminal widget through output, keys, mouse, wheel, clipboard, configuration and
 * input methods, and checks what it paints, reports and sends. Most tests start from Shown, a
 * visible widget settled at 40 by 10 cells, whose helpers turn cells into pixels or mouse
 * positions. Small feeds are read back directly, while grid reports are debounced and large output
 * is queued, so those tests have to let the event loop run. Bytes for the remote side are gathered
 * from input_ready with a signal spy. Paste confirmations are modal, so their answer has to be
 * scheduled before the paste begins.
 */
#include "ui/connections/terminal/terminal_widget.h"

#include "base/config.h"
#include "support/timer_mark.h"
#include "terminal/modes.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"
#include "ui/dialogs/paste_confirm_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

using namespace marivelt;

namespace {

// A visible widget built at 80 by 24 and then sized to hold 40 by 10 cells. The constructor uses
// up the first size report, so a spy made by a test counts only what the test causes.
struct Shown {
    TerminalWidget widget;
    explicit Shown(int scrollback = 10000) : widget(80, 24, QStringLiteral("JetBrains Mono"), 13, scrollback, 3) {
        // The spy is attached before the resize so that the first report cannot slip past it.
        QSignalSpy initial(&widget, &TerminalWidget::size_changed);
        // int() cuts off the fraction of the grid's width. The two spare pixels make up for it, as
        // without them the widget could come out a column or a row short.
        widget.resize(widget.margin() + int(widget.cell_width() * 40) + TerminalWidget::SCROLLBAR_WIDTH + 2,
                      int(widget.cell_height() * 10) + 2);
        widget.show();
        initial.wait(10000);  // the first grid change has been reported
    }
    // Samples the background of a cell: halfway across, but only a tenth of the way down, near the
    // top edge. The grabbed image is in device pixels, so with cells 20 high and a ratio of 2, row
    // 1 is read at y = 1.1 * 20 * 2 = 44.
    QColor pixel(int column, int row) {
        const QImage image = widget.grab().toImage();
        const qreal dpr = image.devicePixelRatio();
        return image.pixelColor(int((widget.margin() + (column + 0.5) * widget.cell_width()) * dpr),
                                int((row + 0.1) * widget.cell_height() * dpr));
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(&widget, &event);
    }
    // In logical widget coordinates, as mouse and wheel events take them, so the device pixel
    // ratio used in pixel() has no place here.
    QPointF centre(int column, int row) const {
        return {widget.margin() + (column + 0.5) * widget.cell_width(), (row + 0.5) * widget.cell_height()};
    }
    void click(int column, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(&widget, Qt::LeftButton, modifiers, centre(column, row).toPoint());
    }
};

// Joins the first argument of every emission. The number of emissions is lost, so a test that
// cares about it checks the spy's size as well.
QByteArray joined(const QSignalSpy& spy) {
    QByteArray out;
    for (const auto& args : spy) out += args.at(0).toByteArray();
    return out;
}

// Answers the next modal dialog (the paste confirmation) as soon as it runs.
void answer_dialog(bool accept, QString* preview = nullptr) {
    // The zero timer waits for an event loop, and the next one to run is the dialog's own, inside
    // the blocking paste call. Called after the paste, this would come too late and the dialog
    // would stay open.
    QTimer::singleShot(0, [accept, preview] {
        auto* dialog = qobject_cast<PasteConfirmDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (preview) *preview = dialog->preview_text();
        accept ? dialog->accept() : dialog->reject();
    });
}

}  // namespace

TEST(TerminalWidget, ColourTextsResolveAsThePaletteAndCubeSay) {
    TerminalWidget w;
    // Cube entries are 16 + 36r + 6g + b: 110 leaves 94 = 2*36 + 3*6 + 4, which gives levels 87,
    // af and d7. Greys from 232 on are 8 + 10n, so 244 is 128, or #808080. Six digits are read as
    // a hex colour and not as an index, names ignore case, and an unknown or empty text falls back
    // to the default colour.
    const QList<std::pair<QString, QString>> table = {
        {"0", "#45475a"},       {"16", "#000000"},    {"21", "#0000ff"},          {"231", "#ffffff"},
        {"110", "#87afd7"},     {"208", "#ff8700"},   {"59", "#5f5f5f"},          {"244", "#808080"},
        {"232", "#080808"},     {"255", "#eeeeee"},   {"000000", "#000000"},      {"808080", "#808080"},
        {"Red", "#f38ba8"},     {"brown", "#fab387"}, {"brightwhite", "#a6adc8"}, {"nonsense", "#cdd6f4"},
        {"default", "#cdd6f4"}, {"", "#cdd6f4"},
    };
    for (const auto& [text, colour] : table) {
        EXPECT_EQ(w.resolve_color(text, false).name().toStdString(), colour.toStdString()) << text.toStdString();
    }
    EXPECT_EQ(w.resolve_color(QString(), true).name(), "#1e1e2e");
}

TEST(TerminalWidget, PaintsColoursReverseSelectionAndCursor) {
    Shown s;
    // Every colour covers two blanks, so the samples at columns 0, 2, 4 and 6 each start a new
    // one. The last sequence counts from 1 and leaves the cursor at column 4, row 2 as pixel()
    // counts.
    s.widget.feed(
        "\x1b[41m  \x1b[0m\x1b[7m  \x1b[0m\x1b[48;5;21m  \x1b[48;2;1;2;3m  \x1b[0m\r\n\x1b[42;7m  \x1b[0m\x1b[3;5H");
    EXPECT_EQ(s.pixel(0, 0).name(), "#f38ba8");
    EXPECT_EQ(s.pixel(2, 0).name(), "#cdd6f4");  // reverse of default colours: foreground as background
    EXPECT_EQ(s.pixel(4, 0).name(), "#0000ff");
    EXPECT_EQ(s.pixel(6, 0).name(), "#010203");
    EXPECT_EQ(s.pixel(0, 1).name(), "#cdd6f4");  // reverse green on default: default foreground behind
    EXPECT_EQ(s.pixel(10, 5).name(), "#1e1e2e");

    const QColor cursor = s.pixel(4, 2);
    EXPECT_NE(cursor.name(), "#1e1e2e");
    // The cursor is blended at 70 percent over the background: 0.7 * 245 + 0.3 * 30 is about 180.
    // The tolerance of 2 leaves room for rounding.
    EXPECT_NEAR(cursor.red(), int(0.7 * 0xf5 + 0.3 * 0x1e), 2);
    s.widget.feed("\x1b[?25l");
    EXPECT_EQ(s.pixel(4, 2).name(), "#1e1e2e");  // the hidden cursor mode is honoured

    s.widget.select_all();
    EXPECT_EQ(s.pixel(10, 5).name(), "#585b70");
    EXPECT_EQ(s.pixel(2, 0).name(), "#585b70");  // a selected reverse cell paints the selection colour
}

// Text lands in its own cells, in its colour and face; blanks between runs draw nothing.
TEST(TerminalWidget, DrawsEachCharacterInItsCell) {
    Shown s;
    // The marks land in columns 2, 5 and 7. The columns around them are blanks and must stay free
    // of ink.
    s.widget.feed("  #  \x1b[1;32m#\x1b[0m \x1b[3;31mM\x1b[0m");
    const QImage image = s.widget.grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    // The pixels of a cell that differ from the background, and the one that differs most.
    auto ink = [&](int column) {
        int count = 0;
        QColor strongest = s.widget.background_color();
        int strongest_distance = 0;
        const QColor bg = s.widget.background_color();
        for (int y = 0; y < int(s.widget.cell_height() * dpr); ++y) {
            // One pixel is left out at each side, since cell widths may be fractional and an edge
            // pixel can belong to two cells.
            for (int x = int((s.widget.margin() + column * s.widget.cell_width()) * dpr) + 1;
                 x < int((s.widget.margin() + (column + 1) * s.widget.cell_width()) * dpr) - 1; ++x) {
                const QColor c = image.pixelColor(x, y);
                const int distance =
                    std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) + std::abs(c.blue() - bg.blue());
                if (distance == 0) continue;
                ++count;
                if (distance > strongest_distance) {
                    strongest_distance = distance;
                    strongest = c;
                }
            }
        }
        return std::make_pair(count, strongest);
    };
    for (int blank : {0, 1, 3, 4, 6}) EXPECT_EQ(ink(blank).first, 0) << "column " << blank;
    // Bold green is expected in palette entry 2 itself, so bold does not switch to a bright
    // colour. The tolerance of 40 allows for antialiased strokes that never reach the full colour.
    for (const auto& [column, colour] :
         {std::pair{2, s.widget.foreground_color()}, std::pair{5, s.widget.palette_color(2)},
          std::pair{7, s.widget.palette_color(1)}}) {
        const auto [count, strongest] = ink(column);
        EXPECT_GT(count, 4) << "column " << column;
        EXPECT_NEAR(strongest.red(), colour.red(), 40) << "column " << column;
        EXPECT_NEAR(strongest.green(), colour.green(), 40) << "column " << column;
        EXPECT_NEAR(strongest.blue(), colour.blue(), 40) << "column " << column;
    }
}

TEST(TerminalWidget, GridChangesReachTheRemoteSideOnceAfterTheyStop) {
    Shown s;
    QSignalSpy spy(&s.widget, &TerminalWidget::size_changed);
    const qreal cw = s.widget.cell_width();
    const qreal ch = s.widget.cell_height();
    const int margin = s.widget.margin();
    // The grid follows each resize at once, while the report waits: three changes in a row must
    // end in a single signal carrying the last size, 70 by 12.
    for (int cols : {50, 60, 70})
        s.widget.resize(margin + int(cw * cols) + TerminalWidget::SCROLLBAR_WIDTH + 1, int(ch * 12) + 1);
    EXPECT_EQ(s.widget.columns(), 70);
    EXPECT_EQ(spy.size(), 0);
    ASSERT_TRUE(spy.wait(10000));
    ASSERT_TRUE(test::wait_past(std::chrono::milliseconds(200)));  // past any further debounce
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 70);
    EXPECT_EQ(spy.at(0).at(1).toInt(), 12);

    // While frozen, a resize leaves the grid alone. After the thaw recompute_size() is called
    // explicitly, and the grid catches up with the width the widget already has.
    s.widget.freeze_resize(true);
    s.widget.resize(margin + int(cw * 30) + TerminalWidget::SCROLLBAR_WIDTH + 1, int(ch * 8) + 1);
    EXPECT_EQ(s.widget.columns(), 70);
    s.widget.freeze_resize(false);
    s.widget.recompute_size();
    EXPECT_EQ(s.widget.columns(), 30);

    // With the minimum size lifted, the tiny sizes below really reach the widget and are not
    // clamped by Qt first.
    s.widget.setMinimumSize(0, 0);
    s.widget.resize(21, 40);  // too narrow: the grid stays
    EXPECT_EQ(s.widget.columns(), 30);
    s.widget.resize(300, 9);  // too low
    EXPECT_EQ(s.widget.columns(), 30);
}

TEST(TerminalWidget, ZoomIsAGridChangeReportedThroughTheDebounce) {
    Shown s;
    QSignalSpy spy(&s.widget, &TerminalWidget::size_changed);
    const int before = s.widget.columns();
    s.widget.adjust_font_size(4);
    // The window keeps its size, so larger cells mean fewer columns.
    EXPECT_LT(s.widget.columns(), before);
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(spy.last().at(0).toInt(), s.widget.columns());
    EXPECT_EQ(spy.last().at(1).toInt(), s.widget.rows());
    // A step far past the limit stops at the maximum, and the reset goes back to the 13 points the
    // widget was built with.
    s.widget.adjust_font_size(100);
    EXPECT_EQ(s.widget.font_point_size(), TerminalWidget::MAX_FONT_SIZE);
    s.widget.reset_font_size();
    EXPECT_EQ(s.widget.font_point_size(), 13);
}

// A flood is fed over several turns of the event loop, in order, and ends as one whole feed would.
TEST(TerminalWidget, QueuedBurstIsFedAcrossTurnsAndEndsWithTheSameScreen) {
    // A history of 500 lines is far less than the burst holds, so lines are dropped and the
    // dropped count is compared as well.
    Shown s(500);
    QByteArray burst;
    for (int i = 0; burst.size() < 4 * 1024 * 1024; ++i) {
        burst += "\x1b[3" + QByteArray::number(i % 8) + "mline " + QByteArray::number(i) + "\x1b[0m \xe6\xbc\xa2 " +
                 QByteArray(i % 70, 'x') + "\r\n";
    }
    burst += "\x1b[2;3Hend";
    // left() and mid() share the same offset, so the two feeds hold every byte once and only the
    // boundary between them is new.
    s.widget.feed(burst.left(3 * 1024 * 1024 + 1));  // the cut falls inside a line
    s.widget.feed(burst.mid(3 * 1024 * 1024 + 1));
    EXPECT_GT(s.widget.pending_output(), 0);
    int turns = 0;
    // The cap on turns makes a queue that stops draining fail the test instead of hanging it.
    while (s.widget.pending_output() > 0 && turns < 100000) {
        QApplication::processEvents();
        ++turns;
    }
    EXPECT_GT(turns, 1);
    EXPECT_EQ(s.widget.pending_output(), 0);

    // The reference screen has the same size and history limit and parses the burst in one call.
    // Any difference must then come from how the widget split the output.
    terminal::MVTHistoryScreen whole(s.widget.columns(), s.widget.rows(), 500);
    terminal::MVTStream(&whole).feed(burst);
    const terminal::MVTHistoryScreen& fed = s.widget.screen();
    // The sizes have to match before the loop below indexes both histories with the same number.
    ASSERT_EQ(fed.history_top().size(), whole.history_top().size());
    EXPECT_EQ(fed.history_top().dropped(), whole.history_top().dropped());
    for (int i = 0; i < whole.history_top().size(); ++i) {
        ASSERT_EQ(fed.history_top().at(i), whole.history_top().at(i)) << "history line " << i;
    }
    for (int r = 0; r < whole.rows(); ++r) EXPECT_EQ(fed.row(r), whole.row(r)) << "row " << r;
    EXPECT_EQ(fed.cursor().x, whole.cursor().x);
    EXPECT_EQ(fed.cursor().y, whole.cursor().y);
}

TEST(TerminalWidget, OutputReturnsToTheLiveScreenAndClearsTheOverlay) {
    Shown s;
    for (int i = 0; i < 40; ++i) s.widget.feed(QByteArray("line ") + QByteArray::number(i) + "\r\n");
    // Shift+PageUp goes back one screen of rows().
    s.press(Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(s.widget.scroll_offset(), s.widget.rows());
    // The bar counts from the oldest line and the offset from the newest, so their sum is the
    // maximum.
    EXPECT_EQ(s.widget.scroll_bar()->value(), s.widget.scroll_bar()->maximum() - s.widget.rows());
    s.widget.show_overlay(QStringLiteral("Disconnected"), QStringLiteral("#f38ba8"), true);
    ASSERT_NE(s.widget.reconnect_button(), nullptr);
    EXPECT_TRUE(s.widget.reconnect_button()->isVisible());
    QSignalSpy reconnect(&s.widget, &TerminalWidget::reconnect_requested);
    s.widget.reconnect_button()->click();
    EXPECT_EQ(reconnect.size(), 1);
    // A single character is enough to return to the live screen, clear the overlay and hide its
    // button.
    s.widget.feed("x");
    EXPECT_EQ(s.widget.scroll_offset(), 0);
    EXPECT_TRUE(s.widget.overlay_text().isEmpty());
    EXPECT_FALSE(s.widget.reconnect_button()->isVisible());
}

TEST(TerminalWidget, WheelScrollsOneStepPer120Units) {
    Shown s;
    for (int i = 0; i < 40; ++i) s.widget.feed("l\r\n");
    // Deltas add up until they reach 120, and a step then moves three lines: 3 * 40 gives offset
    // 3, 240 adds 6 for 9, and -120 goes back to 6. With Ctrl each step changes the font size
    // instead, from 13 to 15 in two.
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent event(s.centre(1, 1), s.widget.mapToGlobal(s.centre(1, 1)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&s.widget, &event);
    };
    for (int i = 0; i < 3; ++i) wheel(40);  // a touchpad's small deltas
    EXPECT_EQ(s.widget.scroll_offset(), 3);
    wheel(240);
    EXPECT_EQ(s.widget.scroll_offset(), 9);
    wheel(-120);
    EXPECT_EQ(s.widget.scroll_offset(), 6);
    wheel(120, Qt::ControlModifier);
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(s.widget.font_point_size(), 15);
}

TEST(TerminalWidget, SelectionStaysOnItsTextWhileOutputScrollsAndIsDroppedWithIt) {
    // Ten rows and five history lines keep 15 lines. "hello world" is the second line, so the 20
    // lines fed at the end push it out, while the two before them do not.
    Shown s(5);
    s.widget.feed("first\r\nhello world\r\n");
    QTest::mouseDClick(&s.widget, Qt::LeftButton, Qt::NoModifier, s.centre(1, 1).toPoint());
    EXPECT_EQ(s.widget.selected_text(), "hello");
    s.widget.feed("more\r\nand more\r\n");
    EXPECT_EQ(s.widget.selected_text(), "hello");
    for (int i = 0; i < 20; ++i) s.widget.feed("scroll\r\n");
    EXPECT_FALSE(s.widget.selection().active());  // its line left the five-line history
}

// Text keeps off the window's edge: the grid starts after a margin of about half a cell painted in the
// terminal's background, the columns are what the width holds after it, and clicks map to the cells as
// they are drawn.
TEST(TerminalWidget, TheGridStartsAfterAMarginInTheBackground) {
    Shown s;
    const int margin = s.widget.margin();
    const qreal cw = s.widget.cell_width();
    // These bounds are what "about half a cell" is held to: at least two pixels and at most one
    // whole cell.
    EXPECT_GE(margin, 2);
    EXPECT_LE(margin, int(cw));
    EXPECT_EQ(s.widget.columns(), 40);
    // The same width less the margin holds a column fewer.
    s.widget.resize(int(cw * 40) + TerminalWidget::SCROLLBAR_WIDTH + 2 - margin + 1, s.widget.height());
    EXPECT_EQ(s.widget.columns(), 39);
    s.widget.resize(margin + int(cw * 40) + TerminalWidget::SCROLLBAR_WIDTH + 2, s.widget.height());
    EXPECT_EQ(s.widget.columns(), 40);

    // Reverse video fills the first cells with the text colour; the margin before them stays background.
    s.widget.feed("\x1b[7m  \x1b[0m\r\nABCD");
    const QImage image = s.widget.grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    const int middle = int(0.5 * s.widget.cell_height() * dpr);
    // The first and the last pixel column of the margin are both checked, beside a reversed cell
    // that would show if it spilled over.
    EXPECT_EQ(image.pixelColor(0, middle).name(), s.widget.background_color().name());
    EXPECT_EQ(image.pixelColor(int((margin - 1) * dpr), middle).name(), s.widget.background_color().name());
    EXPECT_EQ(s.pixel(0, 0).name(), s.widget.foreground_color().name());

    const int row_middle = int(1.5 * s.widget.cell_height());
    // The first cell is clicked one pixel inside each edge and the next one just past the
    // boundary. Ignoring the margin when a click is mapped to a column would give the wrong letter
    // at one of these positions.
    for (const auto& [x, expected] : {std::pair{margin + 1, "A"}, std::pair{margin + int(cw) - 1, "A"},
                                      std::pair{margin + int(cw) + 1, "B"}, std::pair{margin + int(3 * cw) + 1, "D"}}) {
        ASSERT_TRUE(test::wait_past(std::chrono::milliseconds(450)));  // each click on its own, no double click
        QTest::mouseClick(&s.widget, Qt::LeftButton, Qt::NoModifier, QPoint(x, row_middle));
        EXPECT_EQ(s.widget.selected_text(), expected) << "click at x " << x;
    }
}

TEST(TerminalWidget, WordRowAndSingleCellSelectionsAndCopy) {
    Shown s;
    s.widget.feed("foo-bar baz  \r\n");
    // Column 4 is the "b" of "bar", and the word still reaches back across the hyphen.
    QTest::mouseDClick(&s.widget, Qt::LeftButton, Qt::NoModifier, s.centre(4, 0).toPoint());
    EXPECT_EQ(s.widget.selected_text(), "foo-bar");
    // Coming right after the double click, this counts as the third click. A pause here would turn
    // it into a single-cell selection.
    s.click(4, 0);
    EXPECT_EQ(s.widget.selected_text(), "foo-bar baz");  // third click within 400 ms: the row, trailing blanks cut
    ASSERT_TRUE(test::wait_past(std::chrono::milliseconds(450)));  // past the click window
    s.click(8, 0);
    EXPECT_EQ(s.widget.selected_text(), "b");
    // The caller owns the menu, and the actions read below live only as long as it does.
    std::unique_ptr<QMenu> menu(s.widget.build_context_menu());
    const auto actions = menu->actions();
    EXPECT_EQ(actions.at(0)->text(), "Copy\tCtrl+Shift+C");
    EXPECT_FALSE(actions.at(0)->isEnabled());  // one cell is not a selection for the menu
    // The shortcut copies even the single cell for which the menu entry is disabled, and then
    // clears the selection.
    s.press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "b");
    EXPECT_FALSE(s.widget.selection().active());
}

TEST(TerminalWidget, KeyboardSelectionStopsAtTheScreenCorners) {
    Shown s;
    // The cursor is in the top left corner, so Shift+Left has nowhere to go and the selection
    // stays on one cell.
    s.press(Qt::Key_Left, Qt::ShiftModifier);
    auto [first, last] = s.widget.selection().ordered();
    EXPECT_EQ(first.column, 0);
    EXPECT_EQ(last.column, 0);
    EXPECT_EQ(first.line, last.line);
    s.press(Qt::Key_Up, Qt::ShiftModifier);
    std::tie(first, last) = s.widget.selection().ordered();
    EXPECT_EQ(first.line, last.line);

    // Puts the cursor in the bottom right cell, the opposite corner, where the same must hold for
    // Shift+Right.
    s.widget.feed(QByteArray("\x1b[") + QByteArray::number(s.widget.rows()) + ";" +
                  QByteArray::number(s.widget.columns()) + "H");
    s.press(Qt::Key_A, Qt::NoModifier, "a");  // sending a key forgets the keyboard anchor
    s.widget.feed(QByteArray("\x1b[") + QByteArray::number(s.widget.rows()) + ";" +
                  QByteArray::number(s.widget.columns()) + "H");
    s.press(Qt::Key_Right, Qt::ShiftModifier);
    s.press(Qt::Key_Right, Qt::ShiftModifier);
    std::tie(first, last) = s.widget.selection().ordered();
    EXPECT_EQ(first.column, s.widget.columns() - 1);
    EXPECT_EQ(last.column, s.widget.columns() - 1);
    EXPECT_EQ(first.line, last.line);
}

TEST(TerminalWidget, CutSendsBackspacesOnlyForTextEndingAtTheCursor) {
    Shown s;
    s.widget.feed("$ abc");
    QSignalSpy spy(&s.widget, &TerminalWidget::input_ready);
    // The cursor stands at column 5, behind "abc", and each press takes in one more cell to its
    // left.
    for (int i = 0; i < 3; ++i) s.press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(s.widget.selected_text(), "abc");
    s.press(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
    // One backspace is sent per selected character, each in a signal of its own.
    EXPECT_EQ(spy.size(), 3);
    EXPECT_EQ(joined(spy), QByteArray("\b\b\b"));
    EXPECT_EQ(QApplication::clipboard()->text(), "abc");

    spy.clear();
    s.widget.feed("\r\nother line\r\n$ ");
    // This word lies on the row above the cursor, where backspaces typed at the prompt could not
    // remove it.
    QTest::mouseDClick(&s.widget, Qt::LeftButton, Qt::NoModifier, s.centre(1, 1).toPoint());
    s.widget.cut_selection();
    EXPECT_EQ(spy.size(), 0);  // not at the cursor: a copy
    EXPECT_EQ(QApplication::clipboard()->text(), "other");
}

TEST(TerminalWidget, PasteAsksForLinesAndControlsAndBracketsWhenAsked) {
    Shown s;
    QSignalSpy spy(&s.widget, &TerminalWidget::input_ready);
    s.widget.paste_text("echo hi");
    EXPECT_EQ(joined(spy), QByteArray("echo hi"));

    spy.clear();
    // Has to be set up before every paste that opens the dialog, since paste_text() returns only
    // once it is answered.
    answer_dialog(true);
    s.widget.paste_text("ls\n");
    // A line break is sent as the carriage return that Enter sends, and the CR LF pair in the next
    // case becomes one, not two.
    EXPECT_EQ(joined(spy), QByteArray("ls\r"));

    spy.clear();
    answer_dialog(true);
    s.widget.paste_text("a\r\nb\r\n");
    EXPECT_EQ(joined(spy), QByteArray("a\rb\r"));

    spy.clear();
    answer_dialog(false);
    s.widget.paste_text("rm -rf /tmp/x\n");
    EXPECT_EQ(spy.size(), 0);

    spy.clear();
    QString preview;
    answer_dialog(true, &preview);
    s.widget.paste_text("x\x1b[31my");  // one line, but with a control character
    // The preview shows ESC as the visible symbol U+241B, while the bytes sent after accepting
    // keep the real character.
    EXPECT_EQ(preview, QString::fromUtf8("x\u241b[31my"));
    EXPECT_EQ(joined(spy), QByteArray("x\x1b[31my"));

    spy.clear();
    s.widget.feed("\x1b[?2004h");
    answer_dialog(true);
    s.widget.paste_text("safe\x1b[201~; evil\n");
    // With bracketed paste on, the text is wrapped in the 200~ and 201~ markers. An end marker
    // inside the text is taken out, since it would close the paste early and leave the rest to be
    // read as typed input.
    EXPECT_EQ(joined(spy), QByteArray("\x1b[200~safe; evil\r\x1b[201~"));

    spy.clear();
    QApplication::clipboard()->setText("from clipboard");
    // No answer is scheduled here: a single line without control characters is sent without
    // asking.
    s.press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(joined(spy), QByteArray("\x1b[200~from clipboard\x1b[201~"));
    EXPECT_EQ(PasteConfirmDialog::line_count("a\nb"), 2);
    // Only line feeds count as line ends, so a lone carriage return leaves one line.
    EXPECT_EQ(PasteConfirmDialog::line_count("a\rb"), 1);
}

TEST(TerminalWidget, PasteOfOneLineWithAnInvisibleCharacterAsksAndMarksIt) {
    struct Case {
        // Needs 32 bits: U+E0041 lies beyond the 16-bit range and becomes two QChars, which must
        // still show as one mark.
        char32_t code_point;
        const char* mark;
    };
    const std::vector<Case> cases = {
        {0x2028, "<U+2028>"}, {0x2029, "<U+2029>"}, {0x00AD, "<U+00AD>"}, {0xE0041, "<U+E0041>"}, {0x202E, "<U+202E>"},
    };
    Shown s;
    QSignalSpy spy(&s.widget, &TerminalWidget::input_ready);
    for (const Case& c : cases) {
        spy.clear();
        const QString text =
            QStringLiteral("cd /tmp && touch ok") + QString::fromUcs4(&c.code_point, 1) + QStringLiteral("# rm -rf ~");
        bool answered = false;
        QString preview;
        QTimer::singleShot(0, [&] {
            if (auto* dialog = qobject_cast<PasteConfirmDialog*>(QApplication::activeModalWidget())) {
                preview = dialog->preview_text();
                dialog->reject();
            }
            answered = true;
        });
        s.widget.paste_text(text);
        // The timer's lambda refers to locals of this iteration, so it has to have run before they
        // go out of scope, even if no dialog appeared.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
        EXPECT_EQ(preview, QStringLiteral("cd /tmp && touch ok") + QLatin1String(c.mark) + QStringLiteral("# rm -rf ~"))
            << c.mark;
        EXPECT_EQ(spy.size(), 0) << c.mark << ": declined, nothing sent";

        // The declined paste left the spy empty, so what is joined below comes from this accepted
        // one alone.
        answer_dialog(true);
        s.widget.paste_text(text);
        EXPECT_EQ(joined(spy), text.toUtf8()) << c.mark << ": sent as it is";
    }
}

// A line feed moves straight down, as full-screen programs expect when they move the cursor with it; only
// CSI 20 h makes it return the carriage too.
TEST(TerminalWidget, LineFeedKeepsTheColumnUntilNewLineModeIsSet) {
    Shown s;
    // The position counts from 1, so "A" lands in row 4, column 19. The cursor then stands at
    // column 20, and the line feed takes it down to row 5 in that column.
    s.widget.feed("\x1b[5;20HA\nB");
    EXPECT_EQ(s.widget.visible_lines()[4].text_at(19), "A");
    EXPECT_EQ(s.widget.visible_lines()[5].text_at(20), "B");
    s.widget.feed("\x1b[20h\x1b[8;20HA\nB");
    EXPECT_EQ(s.widget.visible_lines()[8].text_at(0), "B");
}

TEST(TerminalWidget, ResetLeavesNewLineModeOffAndClearScrollbackEmptiesHistory) {
    Shown s;
    // Thirty lines on ten rows leave a history to clear, and without one the scroll bar has no
    // range and is disabled.
    for (int i = 0; i < 30; ++i) s.widget.feed("x\r\n");
    s.widget.clear_scrollback();
    EXPECT_EQ(s.widget.screen().history_top().size(), 0);
    EXPECT_FALSE(s.widget.scroll_bar()->isEnabled());
    s.widget.feed("\x1b[?1h\x1b[20h");
    s.widget.reset_terminal();
    EXPECT_FALSE(s.widget.screen().has_mode(marivelt::terminal::modes::DECCKM));
    EXPECT_FALSE(s.widget.screen().has_mode(marivelt::terminal::modes::LNM));
    // With new line mode off again, "cd" starts below the cursor at column 2, which gives two
    // leading blanks.
    s.widget.feed("ab\ncd");
    EXPECT_EQ(s.widget.visible_lines()[1].text(4), "  cd");
}

TEST(TerminalWidget, AFontSizeOutsideTheTerminalPagesRangeIsHeldToIt) {
    QTemporaryDir dir;
    // A fresh directory and a defaults path with no file behind it keep the settings of whoever
    // runs the tests out of this.
    ConfigManager config(dir.path(), dir.filePath(QStringLiteral("no-defaults.json")));
    // Stored sizes are held to 8 through 32: 33 becomes 32, -40 becomes 8, and 14 is used as it
    // is.
    const std::pair<int, int> cases[] = {{100000, 32}, {33, 32}, {0, 8}, {-40, 8}, {14, 14}};
    for (const auto& [stored, used] : cases) {
        config.set("terminal.font_size", stored);
        TerminalWidget widget;
        widget.apply_config(config);
        EXPECT_EQ(widget.font_point_size(), used) << stored;
    }
}

TEST(TerminalWidget, ConfigAppliesSchemesAndTheDebugLogIsPrivateAndUnique) {
    QTemporaryDir dir;
    ConfigManager config(dir.path(), dir.filePath(QStringLiteral("no-defaults.json")));
    config.set("terminal.color_scheme", "mvtDawnLight");
    Shown s;
    QSignalSpy sizes(&s.widget, &TerminalWidget::size_changed);
    s.widget.apply_config(config);
    EXPECT_EQ(s.widget.background_color().name(), "#faf6f0");
    EXPECT_EQ(s.widget.palette_color(17).name(), "#fab387");  // brown never changes
    // An unknown scheme name leaves the colours already in use, here the light ones, and does not
    // go back to the defaults.
    config.set("terminal.color_scheme", "noSuchScheme");
    s.widget.apply_config(config);
    EXPECT_EQ(s.widget.background_color().name(), "#faf6f0");
    ASSERT_TRUE(test::wait_past(std::chrono::milliseconds(200)));  // past the resize debounce
    EXPECT_EQ(sizes.size(), 0);                                    // same font: no grid change

    s.widget.set_debug_logging_enabled(true);
    // Switching on twice must not open a second file: two widgets have to end up with exactly two
    // files in the log directory.
    s.widget.set_debug_logging_enabled(true);
    ASSERT_TRUE(s.widget.debug_logging_enabled());
    TerminalWidget second;
    second.apply_config(config);
    second.set_debug_logging_enabled(true);
    ASSERT_TRUE(second.debug_logging_enabled());
    EXPECT_NE(second.debug_log_path(), s.widget.debug_log_path());
    EXPECT_EQ(QDir(config.log_dir()).entryList(QDir::Files).size(), 2);

    const QString path = s.widget.debug_log_path();
    EXPECT_TRUE(QRegularExpression(R"(terminal-debug-\d{8}-\d{6}-\d{3}-t[0-9a-f]+\.log$)").match(path).hasMatch())
        << path.toStdString();
    // In Qt's flags the last two hex digits hold the rights of group and others. The owner's
    // rights sit in higher digits and are not looked at here.
    EXPECT_EQ(QFile(path).permissions() & 0x0077, QFileDevice::Permissions());  // nothing for group and others
    s.widget.feed("it's \"q\"\t\\\x1b\n");
    s.widget.set_debug_logging_enabled(false);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray line = file.readAll();
    // The bytes are logged like a Python bytes literal. This text holds both kinds of quotes, so
    // single quotes enclose it and the inner one is escaped. With only an apostrophe inside, as in
    // the last check, double quotes are used and nothing needs escaping.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6} b'it\\'s "q"\\t\\\\\\x1b\\n'\n$)")
                    .match(QString::fromUtf8(line))
                    .hasMatch())
        << line.toStdString();
    EXPECT_EQ(TerminalDebugLog::literal("it's"), QByteArray("b\"it's\""));
}

TEST(TerminalWidget, UserPasswordMenuFollowsTheVault) {
    TerminalWidget w;
    // Builds the menu anew for each call, so it reflects the current vault state. The texts are
    // copied out because the actions go away with the menu, and "missing" tells an absent submenu
    // from a disabled one.
    auto submenu = [&] {
        std::unique_ptr<QMenu> menu(w.build_context_menu());
        for (QAction* action : menu->actions()) {
            if (action->menu() && action->text() == "User Passwords") {
                QStringList texts;
                for (QAction* entry : action->menu()->actions()) texts << entry->text();
                return std::make_pair(action->isEnabled(), texts);
            }
        }
        return std::make_pair(false, QStringList{QStringLiteral("missing")});
    };
    EXPECT_EQ(submenu(), std::make_pair(false, QStringList{}));
    w.set_vault_unlocked(true);
    EXPECT_EQ(submenu(), std::make_pair(true, QStringList{QString::fromUtf8("Manage User Passwords\u2026")}));
    w.set_user_passwords({{7, "root", "root"}});
    // The empty text in the middle is the separator between the passwords and the manage entry.
    EXPECT_EQ(submenu().second, (QStringList{"root (root)", "", QString::fromUtf8("Manage User Passwords\u2026")}));
}

// An input method composes at the cursor: the pre-edit text shows there, underlined, and sends nothing; the
// committed text is sent as typed input.
TEST(TerminalWidget, InputMethodsComposeAtTheCursorAndCommitAsInput) {
    Shown s;
    EXPECT_TRUE(s.widget.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(s.widget.inputMethodQuery(Qt::ImEnabled).toBool());
    s.widget.feed("\x1b[3;5H");
    QSignalSpy sent(&s.widget, &TerminalWidget::input_ready);
    // Reads the lowest pixel line of row 2, where the underline runs: three cell heights down,
    // less one device pixel.
    auto underline = [&](int column) {
        const QImage image = s.widget.grab().toImage();
        const qreal dpr = image.devicePixelRatio();
        return image.pixelColor(int((s.widget.margin() + (column + 0.5) * s.widget.cell_width()) * dpr),
                                int(3 * s.widget.cell_height() * dpr) - 1);
    };
    const int cell_x = int(s.widget.margin() + 4 * s.widget.cell_width());
    EXPECT_EQ(s.widget.inputMethodQuery(Qt::ImCursorRectangle).toRect().x(), cell_x);

    const QString composing = QString::fromUtf8("\u306b\u307b");  // two characters two columns wide each
    // The attribute puts the cursor at position 2, behind both characters. Each is two columns
    // wide, so composing covers columns 4 to 7.
    QInputMethodEvent preedit(composing, {{QInputMethodEvent::Cursor, 2, 1, QVariant()}});
    QApplication::sendEvent(&s.widget, &preedit);
    EXPECT_EQ(sent.size(), 0);
    EXPECT_EQ(s.widget.preedit_text(), composing);
    for (int column = 4; column < 8; ++column) EXPECT_EQ(underline(column).name(), "#cdd6f4") << column;
    EXPECT_EQ(underline(9).name(), "#1e1e2e");
    // The candidate window goes where composing goes on: after the two wide characters.
    EXPECT_EQ(s.widget.inputMethodQuery(Qt::ImCursorRectangle).toRect().x(),
              int(s.widget.margin() + 8 * s.widget.cell_width()));

    // The event carries a commit string and no pre-edit text, so it also ends the composition.
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\u65e5\u672c"));
    QApplication::sendEvent(&s.widget, &commit);
    EXPECT_EQ(joined(sent), QByteArray("\xe6\x97\xa5\xe6\x9c\xac"));
    EXPECT_TRUE(s.widget.preedit_text().isEmpty());
    EXPECT_EQ(underline(5).name(), "#1e1e2e");
    // The widget does not echo what it sends. With no output from a remote side, the cursor is
    // back in its old cell.
    EXPECT_EQ(s.widget.inputMethodQuery(Qt::ImCursorRectangle).toRect().x(), cell_x);
}
