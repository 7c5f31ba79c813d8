// Output repaints only the rows that changed, and moves the picture where the view moved by whole pixels:
// whatever happened, the window ends up showing what a fresh paint of the whole widget shows.
#include "ui/connections/terminal/terminal_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <vector>

using namespace marivelt;

namespace {

constexpr int kColumns = 40;
constexpr int kRows = 12;

// The regions the widget was asked to paint, in order.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget& widget) { widget.installEventFilter(this); }
    QRegion painted() const { return _painted; }
    void clear() { _painted = QRegion(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) _painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }

private:
    QRegion _painted;
};

struct ShownTerminal {
    TerminalWidget widget{kColumns, kRows};
    ShownTerminal() {
        widget.resize(widget.margin() + int(widget.cell_width() * kColumns) + TerminalWidget::SCROLLBAR_WIDTH + 2,
                      int(widget.cell_height() * kRows) + 2);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    QRect grid() const { return QRect(0, 0, widget.width() - TerminalWidget::SCROLLBAR_WIDTH, widget.height()); }
    // What the window shows now: the backing store, as painted so far.
    QImage on_screen() const {
        const QPixmap shown = static_cast<const QWidget&>(widget).screen()->grabWindow(widget.winId());
        return shown.toImage().convertToFormat(QImage::Format_RGB32).copy(grid());
    }
    // A paint of the whole widget from scratch, into an image of its own.
    QImage painted_fresh() { return widget.grab(grid()).toImage().convertToFormat(QImage::Format_RGB32); }
    bool shows_what_it_holds() {
        return QTest::qWaitFor([this] { return on_screen() == painted_fresh(); }, 5000);
    }
    void settle() { ASSERT_TRUE(shows_what_it_holds()); }
    QByteArray lines(int from, int count) const {
        QByteArray out;
        for (int i = from; i < from + count; ++i) {
            out += "\x1b[3" + QByteArray::number(1 + i % 6) + "mline " + QByteArray::number(i) + "\x1b[0m gjy|_ " +
                   QByteArray(i % 23, '#') + "\r\n";
        }
        return out;
    }
    void wheel(int angle) {
        const QPoint at(10, 10);
        QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&widget, &event);
    }
};

// A font size whose row height is a whole number of pixels, so that moving the picture is possible; 0 when
// the installed fonts give none.
int whole_pixel_font_size(TerminalWidget& widget) {
    for (int size = 10; size <= 20; ++size) {
        widget.set_font(QStringLiteral("JetBrains Mono"), size);
        if (std::abs(widget.cell_height() - std::round(widget.cell_height())) < 1e-6) return size;
    }
    return 0;
}

}  // namespace

TEST(TerminalRepaint, TheWindowShowsWhatAFreshPaintShowsAfterEachChange) {
    struct Step {
        const char* what;
        std::function<void(ShownTerminal&)> act;
    };
    const std::vector<Step> steps = {
        {"a row rewritten in place", [](ShownTerminal& t) { t.widget.feed("\x1b[4;3Hrewritten\x1b[12;1H"); }},
        {"one line scrolls the screen up", [](ShownTerminal& t) { t.widget.feed(t.lines(100, 1)); }},
        {"a scroll and a row above it changed at once",
         [](ShownTerminal& t) { t.widget.feed(t.lines(200, 2) + "\x1b[2;1H\x1b[41mred\x1b[0m\x1b[12;1H"); }},
        {"several bursts between two paints",
         [](ShownTerminal& t) {
             for (int i = 0; i < 5; ++i) t.widget.feed(t.lines(300 + i * 3, 3));
         }},
        {"the cursor moves and hides",
         [](ShownTerminal& t) { t.widget.feed("\x1b[6;20H\x1b[?25lx\x1b[?25h\x1b[8;5H"); }},
        {"the last line is erased", [](ShownTerminal& t) { t.widget.feed("\x1b[12;1H\x1b[2K"); }},
        {"a selection, then output moves it up",
         [](ShownTerminal& t) {
             t.widget.select_all();
             t.widget.feed(t.lines(400, 2));
         }},
        {"the selection cleared", [](ShownTerminal& t) { t.widget.clear_selection(); }},
        {"a selection inside one row, then that row rewritten",
         [](ShownTerminal& t) {
             t.widget.select_all();
             t.widget.feed("\x1b[5;1H\x1b[2Kshorter\x1b[12;1H");
             t.widget.clear_selection();
         }},
        {"wide characters and marks that reach past their cells",
         [](ShownTerminal& t) { t.widget.feed("\x1b[3;1H\u4e2d\u6587 A\u0301\u0323 \xc3\x85 g\u0332\x1b[12;1H"); }},
        {"those rows erased again",
         [](ShownTerminal& t) { t.widget.feed("\x1b[3;1H\x1b[2K\x1b[4;1H\x1b[2K\x1b[12;1H"); }},
        {"scrolled back, then output returns to the live screen",
         [](ShownTerminal& t) {
             t.wheel(120);
             t.widget.feed(t.lines(500, 1));
         }},
        {"a screenful and more at once", [](ShownTerminal& t) { t.widget.feed(t.lines(600, 3 * kRows)); }},
        {"the screen erased", [](ShownTerminal& t) { t.widget.feed("\x1b[2J\x1b[H"); }},
    };
    // Once with the font's own row height and once with one of whole pixels, where the picture is moved.
    for (const bool whole_pixels : {false, true}) {
        ShownTerminal t;
        if (whole_pixels) {
            if (whole_pixel_font_size(t.widget) == 0) continue;
            t.widget.resize(
                t.widget.margin() + int(t.widget.cell_width() * kColumns) + TerminalWidget::SCROLLBAR_WIDTH + 2,
                int(t.widget.cell_height() * kRows) + 2);
        }
        t.widget.feed(t.lines(0, 3 * kRows));
        t.settle();
        for (const Step& step : steps) {
            step.act(t);
            EXPECT_TRUE(t.shows_what_it_holds())
                << step.what << (whole_pixels ? ", rows of whole pixels" : ", rows of fractional pixels");
        }
    }
}

TEST(TerminalRepaint, OutputOnOneRowRepaintsThatRowAndNotTheWholeGrid) {
    ShownTerminal t;
    t.widget.feed(t.lines(0, kRows - 1));
    t.settle();
    t.widget.feed("typed");
    // What the window is to show, painted before the window's own repaint runs and before paints are recorded:
    // a fresh paint paints everything.
    const QImage expected = t.painted_fresh();
    PaintRecorder recorder(t.widget);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.on_screen() == expected; }, 5000));
    const QRect painted = recorder.painted().boundingRect();
    ASSERT_FALSE(painted.isEmpty());
    // The cursor's row, and of its neighbours only what its glyphs may reach.
    const qreal row_top = (kRows - 1) * t.widget.cell_height();
    EXPECT_GE(painted.top(), int(row_top - t.widget.cell_height()));
    EXPECT_LE(painted.height(), int(std::ceil(2 * t.widget.cell_height())) + 4);
}

// Nothing clears the widget before its rows paint: the rows' own backgrounds and the strips beyond the grid
// cover every pixel, whatever the cell size, so no pixel keeps what was there before.
TEST(TerminalRepaint, RowsAndTheStripsBeyondTheGridCoverTheWholeWidget) {
    for (const int size : {9, 11, 13, 17}) {
        TerminalWidget widget{kColumns, kRows};
        widget.set_font(QStringLiteral("JetBrains Mono"), size);
        // Fractional cells and a grid that does not fill the widget: strips are left right of and below it.
        widget.resize(widget.margin() + int(widget.cell_width() * kColumns) + TerminalWidget::SCROLLBAR_WIDTH + 7,
                      int(widget.cell_height() * kRows) + 5);
        widget.feed("\x1b[41mred\x1b[0m plain \x1b[7mreverse\x1b[0m\r\n\x1b[44m" + QByteArray(kColumns + 5, ' ') +
                    "\x1b[0m\r\n\u4e2d\u6587 wide\r\n");
        QImage image(widget.size(), QImage::Format_RGB32);
        const QColor stale(0xff, 0x00, 0xff);
        image.fill(stale);
        widget.render(&image, QPoint(),
                      QRegion(0, 0, widget.width() - TerminalWidget::SCROLLBAR_WIDTH, widget.height()),
                      QWidget::RenderFlags());
        int left_over = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < widget.width() - TerminalWidget::SCROLLBAR_WIDTH; ++x) {
                if (image.pixelColor(x, y) == stale) ++left_over;
            }
        }
        EXPECT_EQ(left_over, 0) << "font size " << size;
    }
}
