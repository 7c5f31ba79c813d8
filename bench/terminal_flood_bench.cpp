// Floods a shown 200x60 terminal widget on the offscreen platform the way the
// SSH connection feeds it: one burst of output per turn of the event loop while
// output is waiting. Prints throughput, paints per second and the longest time
// a single event held the GUI thread, for two burst sizes: the 256 KiB pieces
// the connection hands on now and 2 MiB, everything the channel can hold.
// Holds are measured on the wall clock and, apart from a loaded machine's
// preemption, in the GUI thread's own CPU time. The widget shows some text
// before timing: the one-off costs of a first paint (glyphs rasterised, the
// backing store made) are not the flood's.
#include "ui/connections/terminal/terminal_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

using namespace marivelt;

namespace {

qint64 thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Times every event delivered from the event loop itself (nested deliveries count within their parent).
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::Paint && receiver == painted) ++paints;
        if (_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --_depth;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const qint64 cpu_start = thread_cpu_ns();
        const bool is_paint = event->type() == QEvent::UpdateRequest && receiver == painted;
        const bool handled = QApplication::notify(receiver, event);
        const qint64 cpu = thread_cpu_ns() - cpu_start;
        longest_cpu_ns = std::max(longest_cpu_ns, cpu);
        if (is_paint) {
            longest_paint_cpu_ns = std::max(longest_paint_cpu_ns, cpu);
            paint_cpu_ns += cpu;
            ++timed_paints;
        }
        holds.push_back(timer.nsecsElapsed());
        if (timer.nsecsElapsed() > longest_ns) {
            longest_ns = timer.nsecsElapsed();
            longest_type = event->type();
            longest_receiver = receiver->metaObject()->className();
        }
        --_depth;
        return handled;
    }
    qint64 longest_ns = 0;
    qint64 longest_cpu_ns = 0;
    qint64 longest_paint_cpu_ns = 0;
    qint64 paint_cpu_ns = 0;
    int timed_paints = 0;
    std::vector<qint64> holds;
    int longest_type = 0;
    const char* longest_receiver = "";
    int paints = 0;
    QObject* painted = nullptr;

private:
    int _depth = 0;
};

QByteArray make_listing(qsizetype size) {
    std::mt19937 rng(7);
    QByteArray out;
    out.reserve(size + 4096);
    const char* names[] = {"config", "lib", "usr", "var", "log", "cache", "share", "bin"};
    while (out.size() < size) {
        out += "-rw-r--r-- 1 root root " + QByteArray::number(int(rng() % 100000)) + " Jan 12 12:34 \x1b[01;34m";
        out += names[rng() % 8];
        out += "\x1b[0m  \x1b[38;5;" + QByteArray::number(int(rng() % 256)) + "mitem-" +
               QByteArray::number(int(rng() % 1000)) + "\x1b[0m some more text after the name\r\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    const QByteArray data = make_listing(64 * 1000 * 1000);
    for (const qsizetype burst : {qsizetype(256 * 1024), qsizetype(2 * 1024 * 1024)}) {
        TerminalWidget widget(200, 60);
        widget.resize(int(widget.cell_width() * 200) + TerminalWidget::SCROLLBAR_WIDTH + 1,
                      int(widget.cell_height() * 60) + 1);
        widget.show();
        widget.feed(make_listing(64 * 1024));
        while (widget.pending_output() > 0) QApplication::processEvents();
        QApplication::processEvents();
        app.painted = &widget;
        app.paints = 0;
        app.longest_ns = 0;
        app.longest_cpu_ns = 0;
        app.longest_paint_cpu_ns = 0;
        app.paint_cpu_ns = 0;
        app.timed_paints = 0;
        app.longest_type = 0;
        app.holds.clear();

        // The connection's reader thread makes each burst; copying it here would count its first touch of
        // fresh memory against the GUI thread.
        std::vector<QByteArray> bursts;
        for (qsizetype from = 0; from < data.size(); from += burst) bursts.push_back(data.mid(from, burst));
        qsizetype at = 0;
        std::size_t next = 0;
        QTimer producer;
        producer.setInterval(0);
        QObject::connect(&producer, &QTimer::timeout, [&] {
            if (next >= bursts.size()) return;
            at += bursts[next].size();
            widget.feed(std::exchange(bursts[next++], QByteArray()));
        });
        QElapsedTimer timer;
        timer.start();
        producer.start();
        qsizetype most_waiting = 0;
        while (at < data.size() || widget.pending_output() > 0) {
            QApplication::processEvents();
            most_waiting = std::max(most_waiting, widget.pending_output());
        }
        producer.stop();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::sort(app.holds.begin(), app.holds.end());
        const double p99 = app.holds.empty() ? 0 : double(app.holds[app.holds.size() * 99 / 100]) / 1e6;
        const auto over = app.holds.end() - std::upper_bound(app.holds.begin(), app.holds.end(), qint64(10'000'000));
        std::printf(
            "terminal flood, bursts of %lld KiB: %.1f MB in %.2f s = %.1f MB/s, %.1f paints/s, "
            "longest hold %.1f ms (event %d to a %s), longest in CPU time %.1f ms, 99th percentile %.2f ms, %lld of "
            "%zu events over 10 ms, at most %.1f MB waiting; paints in CPU time: longest %.1f ms, mean %.2f ms\n",
            static_cast<long long>(burst / 1024), double(data.size()) / 1e6, seconds,
            double(data.size()) / 1e6 / seconds, app.paints / seconds, double(app.longest_ns) / 1e6, app.longest_type,
            app.longest_receiver, double(app.longest_cpu_ns) / 1e6, p99, static_cast<long long>(over), app.holds.size(),
            double(most_waiting) / 1e6, double(app.longest_paint_cpu_ns) / 1e6,
            app.timed_paints ? double(app.paint_cpu_ns) / 1e6 / app.timed_paints : 0.0);
    }
    return 0;
}
