// Paints a full 200x60 terminal offscreen, with coloured text and a long
// history behind it, and prints paints per second; then, on screen, what the
// repaints for small output cost: a line typed at the prompt and a status row
// rewritten in place, against a repaint of the whole grid.
#include "ui/connections/terminal/terminal_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>

#include <cstdio>
#include <functional>
#include <vector>

using namespace marivelt;

namespace {

// Times the paints that reach the screen: the window's update requests to `painted`.
class PaintTimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest || receiver != painted) return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        painting_ns += timer.nsecsElapsed();
        ++paints;
        return handled;
    }
    QObject* painted = nullptr;
    qint64 painting_ns = 0;
    int paints = 0;
};

// Runs `change` `times` times, each followed by the repaint it asks for, and prints what the repaints took.
void time_screen_repaints(PaintTimingApplication& app, TerminalWidget& widget, const char* what, int times,
                          const std::function<void(int)>& change) {
    app.painted = &widget;
    app.painting_ns = 0;
    app.paints = 0;
    for (int i = 0; i < times; ++i) {
        const int before = app.paints;
        change(i);
        while (app.paints == before || widget.pending_output() > 0) QApplication::processEvents();
    }
    std::printf("terminal repaint on screen, %s: %d repaints, %.3f ms each\n", what, app.paints,
                double(app.painting_ns) / 1e6 / std::max(1, app.paints));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    PaintTimingApplication app(argc, argv);
    TerminalWidget widget(200, 60);
    widget.resize(int(widget.cell_width() * 200) + TerminalWidget::SCROLLBAR_WIDTH + 1,
                  int(widget.cell_height() * 60) + 1);
    widget.show();
    QApplication::processEvents();
    QByteArray output;
    for (int i = 0; i < 10060; ++i) {
        output += "\x1b[" + QByteArray::number(31 + i % 7) + "mdrwxr-xr-x\x1b[0m root root 4096 \x1b[1;34mdirectory-" +
                  QByteArray::number(i) + "\x1b[0m " + QByteArray(120, 'x') + "\n";
    }
    widget.feed(output);
    // Large output is fed over several turns of the event loop.
    while (widget.pending_output() > 0) QApplication::processEvents();
    std::printf("grid %dx%d, cell %.2fx%.2f px, history %d lines\n", widget.columns(), widget.rows(),
                widget.cell_width(), widget.cell_height(), widget.screen().history_top().size());

    QImage target(widget.size(), QImage::Format_RGB32);
    const int paints = 200;
    QElapsedTimer timer;
    timer.start();
    // The region a repaint for output covers: the grid, not the scroll bar beside it.
    const QRegion grid(0, 0, widget.width() - TerminalWidget::SCROLLBAR_WIDTH, widget.height());
    for (int i = 0; i < paints; ++i) widget.render(&target, QPoint(), grid);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("terminal paint: %d full paints in %.3f s = %.1f paints/s\n", paints, seconds, paints / seconds);

    // As during a flood: a screenful of new lines between paints, so no row was painted before.
    std::vector<QByteArray> screens;
    for (int i = 0; i < paints; ++i) {
        QByteArray page;
        for (int r = 0; r < 60; ++r) {
            page += "\x1b[" + QByteArray::number(31 + (i + r) % 7) + "mdrwxr-xr-x\x1b[0m root root " +
                    QByteArray::number(i * 60 + r) + " \x1b[1;34mdirectory\x1b[0m " + QByteArray(100 + r, 'y') + "\n";
        }
        screens.push_back(page);
    }
    qint64 painting = 0;
    for (int i = 0; i < paints; ++i) {
        widget.feed(screens[std::size_t(i)]);
        timer.restart();
        widget.render(&target, QPoint(), grid);
        painting += timer.nsecsElapsed();
    }
    std::printf("terminal paint, every row new: %d full paints in %.3f s = %.1f paints/s\n", paints,
                double(painting) / 1e9, paints / (double(painting) / 1e9));

    widget.feed("\x1b[2J\x1b[H");
    widget.feed(screens.back());
    while (widget.pending_output() > 0) QApplication::processEvents();
    time_screen_repaints(app, widget, "the whole grid", 100, [&](int) { widget.update(); });
    time_screen_repaints(app, widget, "a character typed", 100,
                         [&](int i) { widget.feed(QByteArray(1, char('a' + i % 26))); });
    time_screen_repaints(app, widget, "a status row rewritten", 100, [&](int i) {
        widget.feed("\x1b[s\x1b[1;1H\x1b[7m progress " + QByteArray::number(i) + "% \x1b[0m\x1b[u");
    });
    return 0;
}
