// The resident memory of the connections page with ten SSH terminal tabs open over the test sshd,
// offscreen: the process before the page, with the page shown, after each tab's shell has shown its
// prompt, and after each tab has printed some output. Run by hand (as root, for the sshd's password
// login); prints megabytes.
#include "protocols/base.h"
#include "support/page_services.h"
#include "support/sshd_fixture.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/terminal/terminal_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <unistd.h>

#include <cstdio>

using namespace marivelt;

namespace {

double ssh_tabs_resident_mb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(::sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// Lets the event loop run for a while, so that what the tabs do settles.
void ssh_tabs_settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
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
    const double before_page = ssh_tabs_resident_mb();
    test::PageServices services;
    const test::PageServices::SshdHost host = services.add_sshd_host(sshd);
    ConnectionsPage page{*services.hosts,       *services.store,  *services.keychain,     services.pool,
                         *services.known_hosts, services.workers, services.history.get(), services.config.get()};
    page.resize(1200, 800);
    page.show();
    ssh_tabs_settle(500);
    const double with_page = ssh_tabs_resident_mb();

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
    const double with_prompts = ssh_tabs_resident_mb();

    // Some output through every tab: a listing of a few hundred kilobytes each.
    for (const QString& tab : page.session_ids()) {
        if (AbstractConnection* connection = page.connection(tab))
            connection->send("seq 1 60000; echo done-$((6*7))\n");
    }
    ssh_tabs_settle(5000);
    const double with_output = ssh_tabs_resident_mb();

    std::printf(
        "ssh tabs memory: process %.1f MB before the page, %.1f MB with the page shown; with %d SSH tabs at their "
        "prompts %.1f MB (%.2f MB a tab); after each printed 350 KB %.1f MB (%.2f MB a tab)\n",
        before_page, with_page, tabs, with_prompts, (with_prompts - with_page) / tabs, with_output,
        (with_output - with_page) / tabs);
    page.close();
    return 0;
}
