// Resizes a shown terminal widget whose history is full, on the offscreen platform, the way dragging a
// window edge does: every step changes the grid. Prints, for histories of 10,000 and 100,000 lines, the
// time one resize holds the GUI thread (median and longest of a warm loop), the process's resident memory
// with the history full and its peak over the whole run, and the whole process's time. Each history length
// runs in a process of its own, so that its peak is its own; `terminal_resize_bench LINES` runs one.
#include "ui/connections/terminal/terminal_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace marivelt;

namespace {

constexpr int kColumns = 200;
constexpr int kRows = 60;
constexpr int kResizes = 41;

double rss_mb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Coloured lines of 150 columns or so, as a build log or a listing gives.
QByteArray output_lines(int count) {
    QByteArray out;
    out.reserve(qsizetype(count) * 190);
    for (int i = 0; i < count; ++i) {
        out += "\x1b[3" + QByteArray::number(1 + i % 6) + "m[" + QByteArray::number(i) + "]\x1b[0m compiling " +
               QByteArray(40 + i % 60, 'x') + " \x1b[1mdone\x1b[0m in " + QByteArray::number(i % 997) +
               " ms with some more words after it\r\n";
    }
    return out;
}

int run_one(int lines) {
    QElapsedTimer whole;
    whole.start();
    TerminalWidget widget(kColumns, kRows, QStringLiteral("JetBrains Mono"), 13, lines);
    const int full_width = int(widget.cell_width() * kColumns) + TerminalWidget::SCROLLBAR_WIDTH + 1;
    const int full_height = int(widget.cell_height() * kRows) + 1;
    widget.resize(full_width, full_height);
    widget.show();
    QApplication::processEvents();

    widget.feed(output_lines(lines + kRows));
    while (widget.pending_output() > 0) QApplication::processEvents();
    QApplication::processEvents();
    const double filled_ms = double(whole.nsecsElapsed()) / 1e6;
    const double filled_rss = rss_mb();

    // Narrower and lower, then back: each step a different grid, as a dragged edge gives.
    std::vector<double> times;
    for (int i = 0; i < kResizes; ++i) {
        const int step = i % 2 == 0 ? 1 + i % 7 : 0;
        const int width = full_width - int(widget.cell_width() * (3 * step + 1));
        const int height = full_height - int(widget.cell_height() * (step + 1));
        QElapsedTimer timer;
        timer.start();
        widget.resize(width, height);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        QApplication::processEvents();  // the paint after it, which is the visible screen's cost
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "terminal resize, history of %d lines (%d kept): one resize median %.3f ms, longest %.3f ms over %d "
        "resizes; resident %.1f MB with the history full, peak %.1f MB; whole process %.0f ms (filling %.0f ms)\n",
        lines, widget.screen().history_top().size(), times[times.size() / 2], times.back(), kResizes, filled_rss,
        peak_rss_mb(), double(whole.nsecsElapsed()) / 1e6, filled_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1) return run_one(QByteArray(argv[1]).toInt());
    for (const int lines : {10000, 100000}) {
        QElapsedTimer timer;
        timer.start();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::number(lines)});
        child.waitForFinished(-1);
        std::printf("  (process started and ended in %.0f ms)\n", double(timer.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
    }
    return 0;
}
