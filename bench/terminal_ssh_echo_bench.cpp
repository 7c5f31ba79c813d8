// Keys typed into an SSH terminal tab during a flood, the whole process as a user meets it: the connections
// page over the test sshd, offscreen, one tab at 200x60, a login, then a program on the server that prints
// coloured lines as fast as it can. For 10 s a key is typed every 250 ms; each one's echo is timed from
// the key press to the first paint of the terminal after the echo was fed to the screen model. Then Ctrl+C,
// timed to the paint of the prompt. Printed: the echo's median, 95th percentile and longest, the flood's
// throughput on the screen, and Ctrl+C to the prompt; once with the screen holding the server back while
// it is behind, and once with that hold cut off (how the program read the channel before), alternating.
// With "held" or "free" every round of the process is of that kind only, so that a script can pair fresh
// processes of each (terminal_ssh_echo_pairs.sh). Run by hand, as root (for the sshd's password login).
//
//     terminal_ssh_echo_bench [rounds of each, default 3] [held|free]
#include "ssh_tab_bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace marivelt;

namespace {

// Calls `painted` after every paint request of one window is handled.
class PaintWatchingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        const bool paint = watched && receiver == watched && event->type() == QEvent::UpdateRequest;
        const bool handled = QApplication::notify(receiver, event);
        if (paint && painted) painted();
        return handled;
    }
    QObject* watched = nullptr;
    std::function<void()> painted;
};

constexpr const char* kPrompt = "ECHO-BENCH-READY";
constexpr const char* kProbe = "Q";  // one key: two could have output between their echoes
// Lowercase, digits and colours only: nothing in it reads as a probe or the prompt.
constexpr const char* kFloodCommand =
    "yes \"$(printf '\\033[32m-rw-r--r--\\033[0m 1 root root 4096 jan 12 12:34 \\033[01;34mname-of-a-file\\033[0m "
    "\\033[38;5;208mitem\\033[0m some more text of a listing 0123456789 abcdefghijklmnopqrstuvwxyz')\"\r";

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * double(values.size())))];
}

struct Round {
    std::vector<double> echo_ms;
    double mb_per_s = 0;
    double interrupt_ms = -1;
    int lost = 0;
    // Per key: the output ahead of its echo that had been received but not fed when it was pressed, and that
    // was received after it.
    std::vector<double> waiting_kb, arriving_kb;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rounds = argc > 1 ? std::max(1, QString(argv[1]).toInt()) : 3;
    const QString only = argc > 2 ? QString(argv[2]) : QString();
    if (!only.isEmpty() && only != QLatin1String("held") && only != QLatin1String("free")) {
        std::printf("usage: terminal_ssh_echo_bench [rounds] [held|free]\n");
        return 2;
    }
    QElapsedTimer whole;
    whole.start();
    PaintWatchingApplication app(argc, argv);
    bench::SshTerminalTab ssh;
    const auto [terminal, connection] = ssh.open(200, 60);
    if (!terminal) return 1;
    const double connected_s = double(whole.nsecsElapsed()) / 1e9;

    // Everything received, with where the probes' echoes and the prompt ended in it.
    QByteArray tail;  // the last bytes received, for a probe split between two pieces
    qsizetype received = 0;
    std::vector<qsizetype> probe_ends;
    std::vector<qsizetype> prompt_ends;
    QObject::connect(connection, &AbstractConnection::data_received, &app, [&](const QByteArray& data) {
        const QByteArray seen = tail + data;
        const qsizetype base = received - tail.size();
        for (qsizetype at = seen.indexOf(kProbe); at >= 0; at = seen.indexOf(kProbe, at + 1)) {
            const qsizetype end = base + at + qsizetype(qstrlen(kProbe));
            if (probe_ends.empty() || end > probe_ends.back()) probe_ends.push_back(end);
        }
        for (qsizetype at = seen.indexOf(kPrompt); at >= 0; at = seen.indexOf(kPrompt, at + 1)) {
            const qsizetype end = base + at + qsizetype(qstrlen(kPrompt));
            if (prompt_ends.empty() || end > prompt_ends.back()) prompt_ends.push_back(end);
        }
        received += data.size();
        tail = seen.right(32);
    });
    const auto fed = [&] { return received - terminal->pending_output(); };
    // The time of the first paint after the model was fed past `offset`.
    const auto wait_painted = [&](qsizetype offset, int timeout_ms) -> bool {
        bool painted = false;
        app.watched = terminal->window();
        app.painted = [&] {
            if (fed() >= offset) painted = true;
        };
        QElapsedTimer waited;
        waited.start();
        while (!painted && waited.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
        app.painted = nullptr;
        return painted;
    };

    connection->send(QByteArray("PS1='") + kPrompt + "$ '\r");
    QTest::qWait(500);

    std::vector<Round> held_rounds, free_rounds;
    const int total_rounds = only.isEmpty() ? 2 * rounds : rounds;
    for (int round = 0; round < total_rounds; ++round) {
        const bool held = only.isEmpty() ? round % 2 == 0 : only == QLatin1String("held");
        // Without the hold: the terminal's word to the connection is cut, and the channel is read every turn.
        if (!held) {
            QObject::disconnect(terminal, &TerminalWidget::output_behind_changed, connection, nullptr);
            connection->hold_output(false);
        }
        Round result;
        const qsizetype start_fed = fed();
        connection->send(kFloodCommand);
        QTest::qWait(1000);  // the flood is under way
        QElapsedTimer flood;
        flood.start();
        const qsizetype flood_start_fed = fed();
        // A key every 250 ms, whether or not the last one's echo has been painted; echoes come in order.
        const std::size_t first_probe = probe_ends.size();
        std::vector<qint64> sent_ns, painted_ns;
        std::vector<qsizetype> sent_fed, sent_received;
        app.watched = terminal->window();
        app.painted = [&] {
            const qint64 now = flood.nsecsElapsed();
            while (painted_ns.size() < sent_ns.size() && first_probe + painted_ns.size() < probe_ends.size() &&
                   fed() >= probe_ends[first_probe + painted_ns.size()])
                painted_ns.push_back(now);
        };
        while (flood.elapsed() < 10000) {
            sent_ns.push_back(flood.nsecsElapsed());
            sent_fed.push_back(fed());
            sent_received.push_back(received);
            QTest::keyClicks(terminal, QString::fromLatin1(kProbe));
            QElapsedTimer gap;
            gap.start();
            while (gap.elapsed() < 250) QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const qint64 flood_ns = flood.nsecsElapsed();
        const qsizetype flood_fed = fed() - flood_start_fed;
        QElapsedTimer settling;
        settling.start();
        while (painted_ns.size() < sent_ns.size() && settling.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        app.painted = nullptr;
        for (std::size_t i = 0; i < painted_ns.size(); ++i)
            result.echo_ms.push_back(double(painted_ns[i] - sent_ns[i]) / 1e6);
        result.lost = int(sent_ns.size() - painted_ns.size());
        for (std::size_t i = 0; i < sent_ns.size() && first_probe + i < probe_ends.size(); ++i) {
            result.waiting_kb.push_back(double(sent_received[i] - sent_fed[i]) / 1024);
            result.arriving_kb.push_back(double(probe_ends[first_probe + i] - sent_received[i]) / 1024);
        }
        result.mb_per_s = double(flood_fed) / 1e6 / (double(flood_ns) / 1e9);
        const std::size_t prompts = prompt_ends.size();
        QElapsedTimer interrupt;
        interrupt.start();
        QTest::keyClick(terminal, Qt::Key_C, Qt::ControlModifier);
        while (prompt_ends.size() == prompts && interrupt.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        if (prompt_ends.size() > prompts && wait_painted(prompt_ends.back(), 30000))
            result.interrupt_ms = double(interrupt.nsecsElapsed()) / 1e6;
        QTest::qWait(1000);
        std::printf(
            "  %-28s echo median %5.0f ms, p95 %5.0f ms, longest %5.0f ms (%zu keys, %d lost); %6.1f MB/s; "
            "Ctrl+C to prompt %5.0f ms; %.0f MB in all; ahead of the echo: median %.0f KB waiting, %.0f KB arriving\n",
            held ? "held back while behind" : "not held (as before)", percentile(result.echo_ms, 0.5),
            percentile(result.echo_ms, 0.95), percentile(result.echo_ms, 1.0), result.echo_ms.size(), result.lost,
            result.mb_per_s, result.interrupt_ms, double(fed() - start_fed) / 1e6, percentile(result.waiting_kb, 0.5),
            percentile(result.arriving_kb, 0.5));
        std::fflush(stdout);
        (held ? held_rounds : free_rounds).push_back(result);
        if (!held) {
            QObject::connect(terminal, &TerminalWidget::output_behind_changed, connection,
                             &AbstractConnection::hold_output);
        }
    }
    for (const bool held : {true, false}) {
        if ((held ? held_rounds : free_rounds).empty()) continue;
        std::vector<double> echoes, rates, interrupts;
        for (const Round& r : held ? held_rounds : free_rounds) {
            echoes.insert(echoes.end(), r.echo_ms.begin(), r.echo_ms.end());
            rates.push_back(r.mb_per_s);
            interrupts.push_back(r.interrupt_ms);
        }
        std::printf(
            "%-28s echo median %5.0f ms, p95 %5.0f ms, longest %5.0f ms; flood %6.1f MB/s (median); "
            "Ctrl+C to prompt %5.0f ms (median)\n",
            held ? "held back while behind" : "not held (as before)", percentile(echoes, 0.5), percentile(echoes, 0.95),
            percentile(echoes, 1.0), percentile(rates, 0.5), percentile(interrupts, 0.5));
    }
    std::printf("whole process %.1f s (up to the connected prompt %.1f s)\n", double(whole.nsecsElapsed()) / 1e9,
                connected_s);
    ssh.page().close();
    return 0;
}
