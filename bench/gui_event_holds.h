// How long single events hold the GUI thread, for the benchmarks that flood a widget: each includes this
// header into its own executable.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <vector>

namespace marivelt::bench {

inline qint64 gui_thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Times every event delivered from the event loop itself (nested deliveries count within their parent), on
// the wall clock and in the GUI thread's own CPU time, which a loaded machine's preemption leaves out.
class EventHoldApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Hold {
        qint64 wall_ns;
        qint64 cpu_ns;
        int type;
        const char* receiver;
        bool paint;  // a paint of the flooded widget
    };

    bool notify(QObject* receiver, QEvent* event) override {
        if (_depth++ > 0 || !recording) {
            const bool handled = QApplication::notify(receiver, event);
            if (--_depth == 0 && after_event) after_event();
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const qint64 cpu_start = gui_thread_cpu_ns();
        Hold hold{0, 0, event->type(), receiver->metaObject()->className(),
                  event->type() == QEvent::UpdateRequest && receiver == painted};
        const bool handled = QApplication::notify(receiver, event);
        hold.cpu_ns = gui_thread_cpu_ns() - cpu_start;
        hold.wall_ns = timer.nsecsElapsed();
        holds.push_back(hold);
        if (--_depth == 0 && after_event) after_event();
        return handled;
    }

    // One line on the holds from `from` to `to` (indexes of `holds`): the longest, how many passed 8 ms of CPU
    // time, and what the paints cost.
    void print_holds(const char* what, std::size_t from, std::size_t to) const {
        to = std::min(to, holds.size());
        from = std::min(from, to);
        std::vector<qint64> cpu;
        const Hold* longest = nullptr;
        qint64 longest_wall = 0;
        qint64 paint_total = 0;
        qint64 paint_longest = 0;
        int paints = 0;
        int over = 0;
        for (std::size_t i = from; i < to; ++i) {
            const Hold& hold = holds[i];
            cpu.push_back(hold.cpu_ns);
            if (!longest || hold.cpu_ns > longest->cpu_ns) longest = &hold;
            longest_wall = std::max(longest_wall, hold.wall_ns);
            if (hold.cpu_ns > 8'000'000) ++over;
            if (hold.paint) {
                ++paints;
                paint_total += hold.cpu_ns;
                paint_longest = std::max(paint_longest, hold.cpu_ns);
            }
        }
        std::sort(cpu.begin(), cpu.end());
        const double p99 = cpu.empty() ? 0 : double(cpu[cpu.size() * 99 / 100]) / 1e6;
        std::printf(
            "  %s: %zu events, longest in CPU time %.1f ms (event %d to a %s), 99th percentile %.2f ms, %d over 8 ms "
            "of CPU time; longest on the wall clock %.1f ms; %d paints, longest %.1f ms, mean %.2f ms of CPU time\n",
            what, to - from, longest ? double(longest->cpu_ns) / 1e6 : 0.0, longest ? longest->type : 0,
            longest ? longest->receiver : "-", p99, over, double(longest_wall) / 1e6, paints,
            double(paint_longest) / 1e6, paints ? double(paint_total) / 1e6 / paints : 0.0);
    }

    bool recording = false;
    QObject* painted = nullptr;
    // Runs after each event delivered from the event loop, outside the timing.
    std::function<void()> after_event;
    std::vector<Hold> holds;

private:
    int _depth = 0;
};

}  // namespace marivelt::bench
