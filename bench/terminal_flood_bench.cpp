// Floods a shown 200x60 terminal widget on the offscreen platform the way the
// SSH connection feeds it: one burst of output per turn of the event loop while
// output is waiting. Prints throughput and the time single events held the GUI
// thread, in its own CPU time and on the wall clock: over the first 5 MB after
// the history filled (where its lines first take their storage over from the
// lines they replace) and over the whole flood, for three burst sizes: 64 KiB
// pieces as a busy SSH channel gives them, the 256 KiB the connection hands on
// at most, and 2 MiB. The widget shows some text before timing: the one-off
// costs of a first paint (glyphs rasterised, the backing store made) are not
// the flood's. With an argument, the history holds that many lines (10,000 else).
#include "gui_event_holds.h"
#include "ui/connections/terminal/terminal_widget.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

using namespace marivelt;

namespace {

QByteArray make_listing(qsizetype size) {
    std::mt19937 rng(7);
    QByteArray out;
    out.reserve(size + 4096);
    const char* names[] = {"config", "lib", "usr", "var", "log", "cache", "share", "bin"};
    while (out.size() < size) {
        out += "-rw-r--r-- 1 root root " + QByteArray::number(int(rng() % 100000)) + " Jan 12 12:34 \x1b[01;34m";
        out += names[rng() % 8];
        out += "\x1b[0m  \x1b[38;5;" + QByteArray::number(int(rng() % 256)) + "mitem-" +
               QByteArray::number(int(rng() % 1000)) + "\x1b[0m some more text after the name";
        // Lines of all lengths, some wider than the grid: the history's lines need storage of all sizes.
        out += QByteArray(int(rng() % 240), '.') + "\r\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::EventHoldApplication app(argc, argv);
    const int history = argc > 1 ? std::max(100, QByteArray(argv[1]).toInt()) : 10000;
    const QByteArray data = make_listing(64 * 1000 * 1000);
    constexpr qsizetype kWindow = 5 * 1000 * 1000;
    for (const qsizetype burst : {qsizetype(64 * 1024), qsizetype(256 * 1024), qsizetype(2 * 1024 * 1024)}) {
        TerminalWidget widget(200, 60, QStringLiteral("JetBrains Mono"), 13, history);
        widget.resize(int(widget.cell_width() * 200) + TerminalWidget::SCROLLBAR_WIDTH + 1,
                      int(widget.cell_height() * 60) + 1);
        widget.show();
        widget.feed("\x1b[1mwarming up\x1b[0m\r\n");
        while (widget.pending_output() > 0) QApplication::processEvents();
        QApplication::processEvents();

        // The connection's reader thread makes each burst; copying it here would count its first touch of
        // fresh memory against the GUI thread.
        std::vector<QByteArray> bursts;
        for (qsizetype from = 0; from < data.size(); from += burst) bursts.push_back(data.mid(from, burst));
        qsizetype at = 0;
        std::size_t next = 0;
        // Where the history filled: the index of the first event after it, and the bytes fed by then.
        std::size_t filled_at = 0;
        qsizetype filled_bytes = -1;
        std::size_t window_end = 0;
        app.holds.clear();
        app.painted = &widget;
        app.after_event = [&] {
            const qsizetype fed = at - widget.pending_output();
            if (filled_bytes < 0 && widget.screen().history_top().size() >= history) {
                filled_bytes = fed;
                filled_at = app.holds.size();
            }
            if (filled_bytes >= 0 && window_end == 0 && fed >= filled_bytes + kWindow) window_end = app.holds.size();
        };
        QTimer producer;
        producer.setInterval(0);
        QObject::connect(&producer, &QTimer::timeout, [&] {
            if (next >= bursts.size()) return;
            at += bursts[next].size();
            widget.feed(std::exchange(bursts[next++], QByteArray()));
        });
        QElapsedTimer timer;
        timer.start();
        app.recording = true;
        producer.start();
        qsizetype most_waiting = 0;
        while (at < data.size() || widget.pending_output() > 0) {
            QApplication::processEvents();
            most_waiting = std::max(most_waiting, widget.pending_output());
        }
        producer.stop();
        app.recording = false;
        app.after_event = nullptr;
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf(
            "terminal flood, bursts of %lld KiB, history of %d lines: %.1f MB in %.2f s = %.1f MB/s, at "
            "most %.1f MB waiting; the history filled after %.1f MB\n",
            static_cast<long long>(burst / 1024), history, double(data.size()) / 1e6, seconds,
            double(data.size()) / 1e6 / seconds, double(most_waiting) / 1e6, double(filled_bytes) / 1e6);
        app.print_holds("first 5 MB after the history filled", filled_at, window_end ? window_end : app.holds.size());
        app.print_holds("whole flood", 0, app.holds.size());
        std::fflush(stdout);
    }
    return 0;
}
