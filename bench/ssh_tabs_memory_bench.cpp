// The resident memory of the connections page with ten SSH terminal tabs open over the test sshd,
// offscreen, with the allocator set up as the program sets it: the process before the page, with the
// page shown, after each tab's shell has shown its prompt, and after each tab has printed some output.
// Each figure is split into the program's own memory (anonymous: the heaps and stacks) and the mapped
// files (code and fonts, shared with other processes), and the heaps into what is in use and what they
// keep free; the last step says what a tab and a line of history cost. Run by hand (as root, for the
// sshd's password login); prints megabytes.
#include "protocols/base.h"
#include "support/page_services.h"
#include "support/sshd_fixture.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/terminal/terminal_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "utils/retained_memory.h"

#include <unistd.h>

#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace marivelt;

namespace {

double ssh_tabs_resident_mb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(::sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

struct ssh_tabs_memory {
    double resident = 0;   // MB
    double anonymous = 0;  // MB
    double heap_used = 0;  // MB, the allocator's blocks in use
    double heap_free = 0;  // MB, freed blocks the heaps keep
};

ssh_tabs_memory ssh_tabs_measure() {
    ssh_tabs_memory memory;
    memory.resident = ssh_tabs_resident_mb();
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            if (line.startsWith("Anonymous:")) memory.anonymous = line.mid(10).trimmed().split(' ')[0].toDouble() / 1e3;
        }
    }
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    memory.heap_used = double(info.uordblks + info.hblkhd) / 1e6;
    memory.heap_free = double(info.fordblks) / 1e6;
#endif
    return memory;
}

void ssh_tabs_print(const char* what, const ssh_tabs_memory& memory) {
    std::printf(
        "  %-34s %6.1f MB resident: %6.1f MB own, %6.1f MB mapped files; heaps %6.1f MB in use, %5.1f MB free\n", what,
        memory.resident, memory.anonymous, memory.resident - memory.anonymous, memory.heap_used, memory.heap_free);
}

// Lets the event loop run for a while, so that what the tabs do settles.
void ssh_tabs_settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
    limit_retained_memory();  // as the program's main does first
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int tabs = 10;
    test::SshdFixture sshd;
    if (!sshd.start()) {
        std::printf("no sshd: %s\n", qPrintable(sshd.error()));
        return 1;
    }
    if (sshd.password().isEmpty()) {
        std::printf("the sshd's password login needs root\n");
        return 1;
    }
    const ssh_tabs_memory before_page = ssh_tabs_measure();
    test::PageServices services;
    const test::PageServices::SshdHost host = services.add_sshd_host(sshd);
    ConnectionsPage page{*services.hosts,        *services.store,      *services.identities,  *services.user_passwords,
                         *services.keychain,     services.pool,        *services.known_hosts, services.workers,
                         services.history.get(), services.config.get()};
    page.resize(1200, 800);
    page.show();
    ssh_tabs_settle(500);
    const ssh_tabs_memory with_page = ssh_tabs_measure();

    for (int i = 0; i < tabs; ++i) {
        page.open_connection(host.host);
        const QString tab = page.session_ids().last();
        const bool up = QTest::qWaitFor(
            [&] {
                AbstractConnection* connection = page.connection(tab);
                return connection && connection->is_connected() && page.history_record(tab).has_value();
            },
            30000);
        if (!up) {
            std::printf("tab %d did not connect\n", i + 1);
            return 1;
        }
    }
    ssh_tabs_settle(2000);
    const ssh_tabs_memory with_prompts = ssh_tabs_measure();

    // Some output through every tab: a listing of a few hundred kilobytes each.
    for (const QString& tab : page.session_ids()) {
        if (AbstractConnection* connection = page.connection(tab))
            connection->send("seq 1 60000; echo done-$((6*7))\n");
    }
    ssh_tabs_settle(5000);
    const ssh_tabs_memory with_output = ssh_tabs_measure();
    qsizetype history_lines = 0;
    for (const QString& tab : page.session_ids()) {
        QWidget* widget = page.session_widget(tab);
        auto* terminal = widget ? widget->findChild<TerminalWidget*>() : nullptr;
        if (!terminal) terminal = qobject_cast<TerminalWidget*>(widget);
        if (terminal) history_lines += terminal->screen().history_top().size();
    }

    std::printf(
        "ssh tabs memory: process %.1f MB before the page, %.1f MB with the page shown; with %d SSH tabs at their "
        "prompts %.1f MB (%.2f MB a tab); after each printed 350 KB %.1f MB (%.2f MB a tab)\n",
        before_page.resident, with_page.resident, tabs, with_prompts.resident,
        (with_prompts.resident - with_page.resident) / tabs, with_output.resident,
        (with_output.resident - with_page.resident) / tabs);
    ssh_tabs_print("before the page", before_page);
    ssh_tabs_print("with the page shown", with_page);
    ssh_tabs_print("with the tabs at their prompts", with_prompts);
    ssh_tabs_print("after the output", with_output);
    std::printf(
        "  a tab at its prompt: %.2f MB own memory; the output: %.2f MB own memory a tab, %lld lines of history "
        "in all, %.0f bytes of heap in use a line\n",
        (with_prompts.anonymous - with_page.anonymous) / tabs, (with_output.anonymous - with_prompts.anonymous) / tabs,
        static_cast<long long>(history_lines),
        history_lines ? (with_output.heap_used - with_prompts.heap_used) * 1e6 / double(history_lines) : 0.0);
    page.close();
    return 0;
}
