// What the SSH terminal benchmarks share: the test sshd with its password login, a vault host that logs in to
// it, and the connections page over the services a page test gets, with its terminal tabs opened on that host.
#pragma once

#include "protocols/base.h"
#include "support/page_services.h"
#include "support/sshd_fixture.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/terminal/terminal_widget.h"

#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace marivelt::bench {

// Starts the fixture's sshd for a password login; false, said on stdout, when it cannot.
inline bool start_password_sshd(test::SshdFixture& sshd) {
    if (!sshd.start()) {
        std::printf("no sshd: %s\n", qPrintable(sshd.error()));
        return false;
    }
    if (sshd.password().isEmpty()) {
        std::printf("the sshd's password login needs root\n");
        return false;
    }
    return true;
}

// The connections page over fresh services, with a host "box" that logs in to the sshd by password.
struct SshTabsPage {
    explicit SshTabsPage(const test::SshdFixture& sshd) : host(services.add_sshd_host(sshd).host) {}

    test::PageServices services;
    std::int64_t host;
    ConnectionsPage page{*services.hosts,        *services.store,      *services.identities,  *services.user_passwords,
                         *services.keychain,     services.pool,        *services.known_hosts, services.workers,
                         services.history.get(), services.config.get()};
};

// The terminal a tab shows, or null.
inline TerminalWidget* tab_terminal(const ConnectionsPage& page, const QString& tab) {
    QWidget* widget = page.session_widget(tab);
    auto* terminal = widget ? widget->findChild<TerminalWidget*>() : nullptr;
    return terminal ? terminal : qobject_cast<TerminalWidget*>(widget);
}

// Waits up to 30 s for the tab to be connected and its login to be in the history; with `prompt_on`, also
// for a "$" on that terminal's screen.
inline bool wait_tab_up(const ConnectionsPage& page, const QString& tab, const TerminalWidget* prompt_on = nullptr) {
    return QTest::qWaitFor(
        [&] {
            const AbstractConnection* connection = page.connection(tab);
            return connection && connection->is_connected() && page.history_record(tab).has_value() &&
                   (!prompt_on || test::screen_text(*prompt_on).contains(QLatin1Char('$')));
        },
        30000);
}

// One terminal tab on the test sshd, in a connections page of its own.
class SshTerminalTab {
public:
    struct Opened {
        TerminalWidget* terminal = nullptr;  // null: the tab did not come up
        AbstractConnection* connection = nullptr;
    };

    // Starts the sshd, builds the page and shows it with one tab on the host, in a window sized for a grid of
    // `columns` x `rows` beside the tab bar and status bar, and waits for the shell's prompt. Why a step
    // failed is said on stdout.
    Opened open(int columns, int rows) {
        if (!start_password_sshd(_sshd)) return {};
        _tabs.emplace(_sshd);
        ConnectionsPage& page = _tabs->page;
        page.show();
        page.open_connection(_tabs->host);
        const QString tab = page.session_ids().value(0);
        TerminalWidget* terminal = tab_terminal(page, tab);
        if (!terminal) {
            std::printf("no terminal in the tab\n");
            return {};
        }
        page.resize(int(terminal->cell_width() * columns) + TerminalWidget::SCROLLBAR_WIDTH + 40,
                    int(terminal->cell_height() * rows) + 120);
        if (!wait_tab_up(page, tab, terminal)) {
            std::printf("the tab did not connect\n");
            return {};
        }
        return {terminal, page.connection(tab)};
    }

    // Only after open.
    ConnectionsPage& page() { return _tabs->page; }

private:
    test::SshdFixture _sshd;
    std::optional<SshTabsPage> _tabs;
};

}  // namespace marivelt::bench
