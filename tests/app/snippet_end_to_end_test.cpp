// Snippets from the vault's Commands section through the composition root into real SSH
// terminals on 127.0.0.1: one run in the active terminal after its variable and the
// confirmation, and one broadcast to two tabs.
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "base/config.h"
#include "core/models/host.h"
#include "core/records/snippet_manager.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "protocols/base.h"
#include "support/page_services.h"
#include "support/sshd_suite.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/dialogs/dialog_test_support.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/dialogs/snippet_target_dialog.h"
#include "ui/main_window.h"
#include "ui/top_bar.h"
#include "ui/vault/snippets/snippet_confirm_dialog.h"
#include "ui/vault/snippets/snippet_list_view.h"
#include "ui/vault/snippets/snippet_variable_dialog.h"
#include "ui/vault/vault_page.h"
#include "ui/widgets/toast.h"
#include "utils/worker_pool.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;
using marivelt::test::screen_text;
using marivelt::testing::on_next_modal;

namespace {

// Upper bound for each wait, in milliseconds: qWaitFor returns as soon as its condition holds, so
// the full 20 seconds pass only when something fails.
constexpr int WAIT_MS = 20000;

// Searches all descendants for an exact, case-sensitive match of the visible text, so rewording a
// button in the UI fails the tests here.
QPushButton* button_named(QWidget* parent, const QString& text) {
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// Fires the entry without showing the menu. Its handler runs inside this call, so answers to
// dialogs it opens must be registered beforehand.
void trigger(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action->trigger();
    }
    ADD_FAILURE() << "no menu entry " << text.toStdString();
}

}  // namespace

// Each test gets its own settings directory, controller and main window, while the SSH server
// comes from the base suite. Snippets are created through the vault and started from the list's
// context menu; results are read back from terminal screens and toasts.
class SnippetEndToEnd : public test::SshdSuite {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        // A skip in the base set-up returns only from that function, so it has to be checked here
        // before the server is used.
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        config = std::make_unique<ConfigManager>(dir.path());
        controller = std::make_unique<ApplicationController>(*config, workers, test::set_master_password);
        ASSERT_TRUE(test::start_core_services(*controller));
        host_id = test::add_sandbox_host(*controller, *sshd);

        window = &controller->build_main_window();
        controller->show_main_window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        page = controller->connections_page();
        VaultPage* vault = controller->vault_page();
        ASSERT_NE(vault, nullptr);
        vault->go_to_section(QStringLiteral("snippets"));
        commands = qobject_cast<SnippetListView*>(vault->section(QStringLiteral("snippets")));
        ASSERT_NE(commands, nullptr) << "the Commands section is the snippet list";
    }

    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when no controller was made.
        if (controller) {
            controller.reset();
            // The toast manager is a singleton that outlives this test's window, so its parent is
            // cleared before the next test.
            ToastManager::instance().set_parent(nullptr);
        }
    }

    // Opens a tab to the server, answers a first-connect question, waits for the shell.
    QString open_tab() {
        page->open_connection(host_id);
        // Takes the newest session as the last id, which also holds when other tabs are already
        // open.
        const QString tab = page->session_ids().last();
        const bool up = QTest::qWaitFor(
            [&] {
                // Checked on every poll instead of being waited for, because a later tab to the
                // same host may connect without asking.
                if (!page->host_key_dialogs().isEmpty()) page->host_key_dialogs().first()->accept_button()->click();
                AbstractConnection* connection = page->connection(tab);
                return connection && connection->is_connected();
            },
            WAIT_MS);
        // An empty id means the connection did not come up in time; callers assert on it.
        return up ? tab : QString();
    }

    TerminalWidget* terminal_of(const QString& tab) const {
        return qobject_cast<TerminalWidget*>(page->session_widget(tab));
    }

    // The screen also shows the echoed command line, so the awaited text must be something only
    // the command's output can contain.
    static bool wait_for_text(const TerminalWidget& terminal, const QString& text) {
        return QTest::qWaitFor([&] { return screen_text(terminal).contains(text); }, WAIT_MS);
    }

    std::int64_t add_snippet(const QString& name, const QString& script) {
        Snippet snippet;
        snippet.name = name;
        snippet.script = script;
        const std::int64_t id = controller->vault().snippets().create_snippet(snippet);
        // The snippet is created behind the view's back, so the list is refreshed and its pending
        // rebuild awaited before a menu is built from it.
        commands->refresh();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !commands->rebuild_pending(); }, WAIT_MS))
            << "the snippet list was rebuilt after the new snippet";
        return id;
    }

    QStringList toasts() const {
        QStringList messages;
        for (ToastNotification* toast : window->findChildren<ToastNotification*>()) messages << toast->message();
        return messages;
    }

    // Members are destroyed in reverse order, so the controller goes before the config, workers
    // and directory it was built on.
    QTemporaryDir dir;
    WorkerPool workers;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<ApplicationController> controller;
    // These three pointers are borrowed from the controller and are not valid once TearDown resets
    // it.
    MainWindow* window = nullptr;
    ConnectionsPage* page = nullptr;
    SnippetListView* commands = nullptr;
    std::int64_t host_id = 0;
};

TEST_F(SnippetEndToEnd, ARunFillsItsVariableAndPrintsInTheActiveTerminalAndABroadcastReachesTwoTabs) {
    const QString first = open_tab();
    ASSERT_FALSE(first.isEmpty());
    TerminalWidget* first_terminal = terminal_of(first);
    // Being connected is not enough: the overlay must also be gone before the terminal is used.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first_terminal->overlay_text().isEmpty(); }, WAIT_MS));

    // The variable becomes ok and the remote shell computes 6*7, giving snip-ok-42. The echoed
    // command still reads $((6*7)), so a match proves execution.
    const std::int64_t run_id = add_snippet(QStringLiteral("greet"), QStringLiteral("echo snip-{{word}}-$((6*7))"));
    // Leaves the terminal's page, so the later page check shows that running the snippet switched
    // back to it.
    window->top_bar()->navigate_to(TopBar::PAGE_VAULT);
    on_next_modal([&](QWidget* modal) {
        ASSERT_NE(qobject_cast<SnippetVariableDialog*>(modal), nullptr);
        marivelt::testing::field(modal, QStringLiteral("Value for word"))->setText(QStringLiteral("ok"));
        button_named(modal, QStringLiteral("Apply"))->click();
        // Registered from inside the first handler, which fixes the order: variable first,
        // confirmation second.
        on_next_modal(
            [](QWidget* confirm) {
                ASSERT_NE(qobject_cast<SnippetConfirmDialog*>(confirm), nullptr);
                button_named(confirm, QStringLiteral("Run"))->click();
            },
            modal);
    });
    trigger(*commands->build_snippet_menu(run_id), QStringLiteral("Run in Terminal"));
    EXPECT_TRUE(wait_for_text(*first_terminal, QStringLiteral("snip-ok-42")))
        << qPrintable(screen_text(*first_terminal));
    EXPECT_EQ(window->top_bar()->current_page(), TopBar::PAGE_CONNECTIONS);

    const QString second = open_tab();
    ASSERT_FALSE(second.isEmpty());
    TerminalWidget* second_terminal = terminal_of(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second_terminal->overlay_text().isEmpty(); }, WAIT_MS));
    // With no variable in the script, the confirmation is the first dialog, followed by the choice
    // of targets.
    const std::int64_t broadcast_id = add_snippet(QStringLiteral("both"), QStringLiteral("echo wide-$((6*7))"));
    on_next_modal([&](QWidget* confirm) {
        ASSERT_NE(qobject_cast<SnippetConfirmDialog*>(confirm), nullptr);
        button_named(confirm, QStringLiteral("Run"))->click();
        on_next_modal(
            [](QWidget* targets) {
                auto* dialog = qobject_cast<SnippetTargetDialog*>(targets);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->checkboxes().size(), 2);
                // No box is ticked by the test, so reaching both terminals depends on the dialog
                // preselecting them.
                dialog->send_button()->click();
            },
            confirm);
    });
    trigger(*commands->build_snippet_menu(broadcast_id), QStringLiteral("Run on Multiple Terminals…"));
    EXPECT_TRUE(wait_for_text(*first_terminal, QStringLiteral("wide-42"))) << qPrintable(screen_text(*first_terminal));
    EXPECT_TRUE(wait_for_text(*second_terminal, QStringLiteral("wide-42")))
        << qPrintable(screen_text(*second_terminal));
    EXPECT_TRUE(toasts().contains(QStringLiteral("Snippet sent to 2 terminal(s)."))) << qPrintable(toasts().join('|'));
}
