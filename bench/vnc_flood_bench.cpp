// A hostile RFB server floods a shown VNC view with one-pixel updates, without waiting for the
// client's requests, for a few seconds per desktop size. Prints the updates the server wrote, the
// frames the view got and painted, the longest time a single event held the GUI thread (wall
// clock and the GUI thread's own CPU time), and the most memory the process held meanwhile.
#include "protocols/vnc/connection.h"
#include "support/hostile_rfb_peer.h"
#include "ui/remote_desktop/vnc_widget.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace marivelt;

namespace {

// Counts the time the calling thread spent on a processor, so waiting and being preempted add
// nothing. Seconds are widened before the multiplication: 2 s and 5 ns give 2,000,000,005.
qint64 vnc_bench_thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The second field of statm is the number of resident pages. With pages of 4096 bytes, 25,600 of
// them give 104.9 MB, a megabyte being 1,000,000 bytes here. An unreadable file or a line with
// fewer than two fields gives 0.
double resident_mb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(::sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// Times every event delivered from the event loop itself (nested deliveries count within their parent).
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::Paint && receiver == painted) ++paints;
        // The old depth decides: the outermost delivery sees 0 and is timed below, while one sent
        // from inside a handler sees 1 or more and is just passed on. Paints are counted before
        // this test, so nested ones are included.
        if (_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --_depth;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const qint64 cpu_start = vnc_bench_thread_cpu_ns();
        const bool handled = QApplication::notify(receiver, event);
        // The two maxima are kept apart and may come from different events. The type and receiver
        // recorded below belong to the longest wall-clock time.
        longest_cpu_ns = std::max(longest_cpu_ns, vnc_bench_thread_cpu_ns() - cpu_start);
        if (timer.nsecsElapsed() > longest_ns) {
            longest_ns = timer.nsecsElapsed();
            longest_type = event->type();
            longest_receiver = receiver->metaObject()->className();
        }
        --_depth;
        return handled;
    }
    // Leaves painted alone: main() sets it for each desktop size, just before this call.
    void reset() {
        longest_ns = longest_cpu_ns = 0;
        longest_type = 0;
        longest_receiver = "";
        paints = 0;
    }
    qint64 longest_ns = 0;
    qint64 longest_cpu_ns = 0;
    int longest_type = 0;
    const char* longest_receiver = "";
    int paints = 0;
    QObject* painted = nullptr;

private:
    int _depth = 0;
};

// Catches the failure instead of letting it escape, so that done is set on both outcomes and the
// wait loop in main() ends. The pointers are written after a suspension, so what they point to
// must outlive the coroutine.
QCoro::Task<> vnc_bench_connect(VNCConnection* connection, std::optional<std::string>* failure, bool* done) {
    try {
        co_await connection->connect();
    } catch (const std::exception& error) {
        *failure = error.what();
    }
    *done = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    // The first argument is the duration per desktop size. Text that is no number reads as 0 and
    // is raised to 1; without an argument it is 5.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    WorkerPool workers;
    std::printf("resident before: %.1f MB\n", resident_mb());
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1920, 1080}, {3840, 2160}, {7680, 4320}}) {
        test::HostileRfbPeer peer(width, height);
        VNCConnection connection(workers, QStringLiteral("127.0.0.1"), peer.port());
        VNCWidget widget(&connection);
        widget.resize(1280, 800);
        widget.show();
        int frames = 0;
        QObject::connect(&connection, &VNCConnection::frame_updated, [&frames] { ++frames; });
        std::optional<std::string> failure;
        bool done = false;
        QCoro::Task<> connecting = vnc_bench_connect(&connection, &failure, &done);
        while (!done) QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (failure) {
            std::printf("%dx%d: connect failed: %s\n", width, height, failure->c_str());
            continue;
        }
        // The first frame and paint are one-off costs, not the flood's.
        while (frames == 0) QApplication::processEvents(QEventLoop::AllEvents, 50);
        QApplication::processEvents();
        app.painted = &widget;
        app.reset();
        frames = 0;
        // The server has been writing since the connection came up, so the rate is taken from the
        // difference to this count.
        const std::uint64_t sent_before = peer.updates_sent();
        double most_resident = resident_mb();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < seconds * 1000) {
            QApplication::processEvents();
            // Memory is sampled between rounds of events, outside notify(), so reading the file
            // does not lengthen the measured holds.
            most_resident = std::max(most_resident, resident_mb());
        }
        // The last round may run past the limit, so the rates divide by the time that really
        // passed: 5.2 s when a round started at 4.9 s takes 0.3 s.
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        std::printf(
            "%dx%d desktop (%.1f MB a picture): %.0f updates/s sent, %.1f frames/s, %.1f paints/s, longest hold "
            "%.1f ms (event %d to a %s), longest in CPU time %.1f ms, most resident %.1f MB\n",
            width, height, double(width) * height * 4 / 1e6, double(peer.updates_sent() - sent_before) / elapsed,
            frames / elapsed, app.paints / elapsed, double(app.longest_ns) / 1e6, app.longest_type,
            app.longest_receiver, double(app.longest_cpu_ns) / 1e6, most_resident);
        // The widget dies at the end of this pass while app lives on, so the pointer to it is
        // dropped first.
        app.painted = nullptr;
        connection.close();
        QApplication::processEvents();
    }
    return 0;
}
