// A flood of output in an SSH terminal tab, the whole process as a user meets it: the connections page over
// the test sshd, offscreen, one tab at 200x60 with its history at the settings' default, a login, then a
// program on the server that prints a coloured listing of about 20 MB. Prints the time single events held
// the GUI thread, in its own CPU time and on the wall clock, over the first 5 MB after the terminal's
// history filled and over the whole flood, and the whole process's time. Run by hand, as root (for the
// sshd's password login), preferably beside other work, as a user's machine is.
#include "gui_event_holds.h"
#include "protocols/base.h"
#include "support/page_services.h"
#include "support/sshd_fixture.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "utils/retained_memory.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

using namespace marivelt;

namespace {

// Lines of all lengths with colours, as a listing or a build log gives; ends with a line saying so.
constexpr const char* kFloodCommand =
    "awk 'BEGIN { for (i = 0; i < 160000; i++) { printf \"\\033[3%dm-rw-r--r-- 1 root root %7d Jan 12 12:34 "
    "\\033[01;34mname%d\\033[0m  \\033[38;5;%dmitem-%d\\033[0m some more text\", i % 8, (i * 7919) % 100000, i, "
    "i % 256, i % 1000; for (j = 0; j < (i * 37) % 120; j++) printf \".\"; printf \"\\n\" } "
    "print \"flood-\" \"done\" }'\n";

}  // namespace

int main(int argc, char** argv) {
    limit_retained_memory();  // as the program's main does first
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QElapsedTimer whole;
    whole.start();
    bench::EventHoldApplication app(argc, argv);
    test::SshdFixture sshd;
    if (!sshd.start()) {
        std::printf("no sshd: %s\n", qPrintable(sshd.error()));
        return 1;
    }
    if (sshd.password().isEmpty()) {
        std::printf("the sshd's password login needs root\n");
        return 1;
    }
    test::PageServices services;
    const test::PageServices::SshdHost host = services.add_sshd_host(sshd);
    ConnectionsPage page{*services.hosts,        *services.store,      *services.identities,  *services.user_passwords,
                         *services.keychain,     services.pool,        *services.known_hosts, services.workers,
                         services.history.get(), services.config.get()};
    page.show();
    page.open_connection(host.host);
    const QString tab = page.session_ids().value(0);
    auto* terminal = page.session_widget(tab) ? page.session_widget(tab)->findChild<TerminalWidget*>() : nullptr;
    if (!terminal) terminal = qobject_cast<TerminalWidget*>(page.session_widget(tab));
    if (!terminal) {
        std::printf("no terminal in the tab\n");
        return 1;
    }
    // The grid of a large window: 200x60 cells beside the tab bar and status bar.
    page.resize(int(terminal->cell_width() * 200) + TerminalWidget::SCROLLBAR_WIDTH + 40,
                int(terminal->cell_height() * 60) + 120);
    const bool up = QTest::qWaitFor(
        [&] {
            AbstractConnection* connection = page.connection(tab);
            return connection && connection->is_connected() && page.history_record(tab).has_value() &&
                   test::screen_text(*terminal).contains(QLatin1Char('$'));
        },
        30000);
    if (!up) {
        std::printf("the tab did not connect\n");
        return 1;
    }
    AbstractConnection* connection = page.connection(tab);
    QTest::qWait(500);
    const double connected_ms = double(whole.nsecsElapsed()) / 1e6;

    qsizetype received = 0;
    QObject::connect(connection, &AbstractConnection::data_received, &app,
                     [&](const QByteArray& data) { received += data.size(); });
    const int history = terminal->history_limit();
    constexpr qsizetype kWindow = 5 * 1000 * 1000;
    qsizetype filled_bytes = -1;
    std::size_t filled_at = 0;
    std::size_t window_end = 0;
    bool done = false;
    app.painted = terminal->window();  // the window's update requests paint the terminal
    app.after_event = [&] {
        const qsizetype fed = received - terminal->pending_output();
        if (filled_bytes < 0 && terminal->screen().history_top().size() >= history) {
            filled_bytes = fed;
            filled_at = app.holds.size();
        }
        if (filled_bytes >= 0 && window_end == 0 && fed >= filled_bytes + kWindow) window_end = app.holds.size();
    };
    QElapsedTimer flood;
    flood.start();
    app.recording = true;
    connection->send(kFloodCommand);
    while (!done && flood.elapsed() < 120000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        done = terminal->pending_output() == 0 && test::screen_text(*terminal).contains(QStringLiteral("flood-done"));
    }
    app.recording = false;
    app.after_event = nullptr;
    const double seconds = double(flood.nsecsElapsed()) / 1e9;
    std::printf(
        "terminal flood over SSH, %dx%d, history of %d lines: %.1f MB in %.2f s = %.1f MB/s%s; the history "
        "filled after %.1f MB\n",
        terminal->columns(), terminal->rows(), history, double(received) / 1e6, seconds,
        double(received) / 1e6 / seconds, done ? "" : " (did not finish)", double(filled_bytes) / 1e6);
    app.print_holds("first 5 MB after the history filled", filled_at, window_end ? window_end : app.holds.size());
    app.print_holds("whole flood", 0, app.holds.size());
    std::printf("  whole process %.1f s (up to the connected prompt %.1f s)\n", double(whole.nsecsElapsed()) / 1e9,
                connected_ms / 1e3);
    page.close();
    return done ? 0 : 1;
}
