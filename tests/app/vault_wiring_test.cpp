// The vault page as the composition root wires it: a double-click on a host opens its tab
// on the connections page, and the palette's "New Host" shows a new row.
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "base/config.h"
#include "core/models/host.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "support/refusing_port.h"
#include "ui/connections/connections_page.h"
#include "ui/main_window.h"
#include "ui/top_bar.h"
#include "ui/vault/hosts/host_editor_content.h"
#include "ui/vault/hosts/host_editor_form.h"
#include "ui/vault/hosts/host_list_model.h"
#include "ui/vault/hosts/host_list_view.h"
#include "ui/vault/hosts/host_list_widget.h"
#include "ui/vault/vault_page.h"
#include "ui/widgets/toast.h"
#include "utils/worker_pool.h"

#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;

// Runs the double-click through the real widgets: the row comes from the vault, and the results
// are read from the connections page and the top bar. The host's address is the loopback one, so
// no other machine is needed.
TEST(VaultWiring, DoubleClickOnAHostOpensItsTabAndShowsTheConnectionsPage) {
    test::StartedController started;
    ApplicationController& controller = started.controller;
    const test::RefusingPort refusing;
    Host host;
    host.label = "desk";
    host.address = QString("127.0.0.1");
    host.protocol = "vnc";
    host.vnc_port = refusing.port();
    // Created before the window is built, so the list model already holds the row when it is
    // counted below, without a wait.
    controller.vault().hosts().create_host(host);
    MainWindow& window = controller.build_main_window();
    controller.show_main_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    VaultPage* vault = controller.vault_page();
    ASSERT_NE(vault, nullptr);
    EXPECT_EQ(window.page(TopBar::PAGE_VAULT), vault);
    HostListView& view = *vault->host_list()->view();
    ASSERT_EQ(vault->host_list()->model()->rowCount(), 1);
    // An item view takes its mouse events on the viewport, and visualRect answers in viewport
    // coordinates, so the target and the point must both come from there.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(view.model()->index(0, 0)).center());
    ConnectionsPage* page = controller.connections_page();
    EXPECT_EQ(page->session_ids().size(), 1);
    EXPECT_EQ(window.top_bar()->current_page(), TopBar::PAGE_CONNECTIONS);

    // Leaves the vault on another section while the top bar shows connections, so
    // go_to_vault_hosts has two things to change: the page, and the section inside it.
    vault->go_to_section("history");
    controller.go_to_vault_hosts();
    EXPECT_EQ(window.top_bar()->current_page(), TopBar::PAGE_VAULT);
    EXPECT_EQ(vault->stack()->currentWidget(), vault->host_list());
    // The toast manager is one shared instance that outlives this test, so it must let go of its
    // parent before the controller and its window are destroyed.
    ToastManager::instance().set_parent(nullptr);
}

TEST(VaultWiring, PaletteNewHostShowsANewUnnamedRow) {
    QTemporaryDir dir;
    ConfigManager config(dir.path());
    WorkerPool workers;
    // Takes the place of the password dialog at start-up: it gives the store a master password and
    // returns true, where a skipped unlock returns false.
    ApplicationController controller(config, workers, [](CredentialStore& store) {
        store.set_master_password(QStringLiteral("master"));
        return true;
    });
    test::start_core_services(controller);
    MainWindow& window = controller.build_main_window();
    controller.show_main_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Starts from the other page, so that the vault page seen after the action can only come from
    // the action.
    window.top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);

    // The list is held in a local because entry points into it and is still used after the search.
    const QList<PaletteItem> items = controller.build_palette_items();
    const auto entry = std::find_if(items.begin(), items.end(),
                                    [](const PaletteItem& item) { return item.title == QStringLiteral("New Host"); });
    ASSERT_NE(entry, items.end());
    entry->action();
    EXPECT_EQ(window.top_bar()->current_page(), TopBar::PAGE_VAULT);
    HostListWidget& list = *controller.vault_page()->host_list();
    // The page switch is checked at once, but the new row may come only after the event loop has
    // turned, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.model()->rowCount() == 1; }, 10000));
    // Both the stored label and the displayed text must be empty: no placeholder name is put in
    // either.
    EXPECT_EQ(list.model()->host(0).label, "");
    EXPECT_EQ(list.model()->data(list.model()->index(0, 0)).toString(), "");
    ToastManager::instance().set_parent(nullptr);
}

TEST(VaultWiring, ActivityTrustedHostsAndTunnelsAreRealSectionsAndTunnelsStopThroughTheEngine) {
    test::StartedController started;
    ApplicationController& controller = started.controller;
    controller.build_main_window();
    VaultPage* vault = controller.vault_page();
    ASSERT_NE(vault, nullptr);
    for (const char* key : {"history", "known_hosts", "port_forward"}) EXPECT_TRUE(vault->section_is_real(key)) << key;
    // Compares addresses, not contents: the page must hold the controller's own engine, or a stop
    // from the page would act on a different set of tunnels.
    EXPECT_EQ(vault->services().tunnel_engine, &controller.tunnel_engine());
    ToastManager::instance().set_parent(nullptr);
}

TEST(VaultWiring, ThePaletteKeepsItsHostsUntilTheyChange) {
    QTemporaryDir dir;
    ConfigManager config(dir.path());
    WorkerPool workers;
    ApplicationController controller(config, workers, [](CredentialStore& store) {
        store.set_master_password(QStringLiteral("master"));
        return true;
    });
    test::start_core_services(controller);
    Host first;
    first.label = "alpha";
    first.address = "alpha.example";
    controller.vault().hosts().create_host(first);
    MainWindow& window = controller.build_main_window();
    controller.show_main_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Builds the items anew on each call, so a stale title comes from what the controller keeps
    // and not from the test. The category test drops the commands that share the list.
    const auto titles = [&controller] {
        QStringList found;
        for (const PaletteItem& item : controller.build_palette_items()) {
            if (item.category == QStringLiteral("Host")) found << item.title;
        }
        return found;
    };
    EXPECT_EQ(titles(), QStringList({"alpha"}));

    // Written behind the page's back: the palette keeps what it read.
    Host second;
    second.label = "beta";
    second.address = "beta.example";
    const std::int64_t beta = controller.vault().hosts().create_host(second);
    EXPECT_EQ(titles(), QStringList({"alpha"}));

    // The vault page reloads its hosts (as after an edit, a drop or a sync): the palette follows.
    controller.vault_page()->host_list()->refresh();
    // No wait stands between the refresh and this check, so the palette's hosts must be out of
    // date by the time refresh returns.
    EXPECT_EQ(titles(), QStringList({"alpha", "beta"}));

    // A rename in the editor.
    emit controller.vault_page()->host_list()->host_selected(static_cast<int>(beta));
    auto* editor = qobject_cast<HostEditorContent*>(controller.vault_page()->host_editor());
    ASSERT_NE(editor, nullptr);
    // Selecting first makes the typed text replace the old label; without it the result would mix
    // "beta" and "gamma".
    editor->form()->label()->selectAll();
    QTest::keyClicks(editor->form()->label(), "gamma");
    controller.vault_page()->save_pending_edits();
    EXPECT_EQ(titles(), QStringList({"alpha", "gamma"}));
    ToastManager::instance().set_parent(nullptr);
}
