// The Commands section of the vault page: the snippet list, built with the page's lock
// state, relaying its run requests and reloaded by refresh_sections().
#include "core/records/host_manager.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "ui/vault/snippets/snippet_list_view.h"
#include "ui/vault/vault_page.h"

#include "snippet_list_test_support.h"

#include <QSignalSpy>
#include <QStackedWidget>

using namespace marivelt;
using namespace marivelt::test;

// Builds a vault page over a credential store, first unlocked and then locked, and checks the
// snippet list it holds. The list must carry the page's lock state, be the widget shown for its
// section, and have its run and broadcast requests passed on by the page with their text intact.
// Snippets are added behind the page's back, so only refresh_sections() can bring them into the
// list.
class VaultPageSnippetsTest : public SnippetServices {};

TEST_F(VaultPageSnippetsTest, CommandsSectionIsTheSnippetListWithThePagesLockStateAndRelays) {
    HostManager hosts(db);
    CredentialStore store(db, dir.filePath("vault.key"));
    store.set_master_password("master-password");
    IdentityManager identities(db, store);
    // Unlocked comes first because the store is locked once and not opened again. Each round
    // builds its own page, since the lock state is checked as constructed.
    for (const bool unlocked : {true, false}) {
        SCOPED_TRACE(unlocked);
        if (!unlocked) store.lock();
        VaultPage page(hosts, &store, &identities, nullptr, nullptr, snippets.get());
        ASSERT_TRUE(page.section_is_real("snippets"));
        auto* view = qobject_cast<SnippetListView*>(page.section("snippets"));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->vault_locked(), !unlocked);
        page.go_to_section("snippets");
        EXPECT_EQ(page.stack()->currentWidget(), view);

        QSignalSpy runs(&page, &VaultPage::snippet_run_requested);
        QSignalSpy broadcasts(&page, &VaultPage::snippet_broadcast_requested);
        emit view->snippet_run_requested("uptime");
        emit view->snippet_broadcast_requested("df -h");
        // Exactly one signal for each request, so neither kind is also relayed as the other.
        ASSERT_EQ(runs.count(), 1);
        EXPECT_EQ(runs[0][0].toString(), "uptime");
        ASSERT_EQ(broadcasts.count(), 1);
        EXPECT_EQ(broadcasts[0][0].toString(), "df -h");

        add_snippet(unlocked ? "synced" : "synced too");
        page.refresh_sections();
        // The model is read only after the list has settled from the reload.
        ASSERT_TRUE(settle(*view));
        // The database is shared by both rounds: the first adds one snippet, the second finds it
        // and adds another, which makes 2.
        EXPECT_EQ(view->model()->rowCount(), unlocked ? 1 : 2) << "a sync's refresh reloads the list";
    }
}
