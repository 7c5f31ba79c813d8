// The modal editors run an event loop in which a sync may change the record they show; a save
// writes only what the user changed, so the other change survives.
#include "core/records/host_manager.h"
#include "core/records/port_forward_manager.h"
#include "core/records/snippet_manager.h"
#include "core/secrets/credential_store.h"
#include "ui/dialogs/rule_editor_dialog.h"
#include "ui/vault/hosts/color_swatch_row.h"
#include "ui/vault/hosts/group_editor.h"
#include "ui/vault/identities/identity_editor.h"
#include "ui/vault/snippets/snippet_editor.h"

#include "vault_view_support.h"

#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <memory>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

class ModalEditorStaleTest : public UnlockedVaultFixture {
protected:
    void SetUp() override {
        UnlockedVaultFixture::SetUp();
        hosts = std::make_unique<HostManager>(*database);
        snippets = std::make_unique<SnippetManager>(*database);
        rules = std::make_unique<PortForwardManager>(*database);
    }

    static void press_save(QDialog& dialog) {
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == "Save") return button->click();
        }
        ADD_FAILURE() << "no Save button";
    }

    std::unique_ptr<HostManager> hosts;
    std::unique_ptr<SnippetManager> snippets;
    std::unique_ptr<PortForwardManager> rules;
};

// One editor: it opens on a stored record, a sync changes one field meanwhile, the user another.
struct StaleCase {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> open;
    std::function<void()> sync_meanwhile;
    std::function<void(QDialog&)> user_edit;
    std::function<void()> check;
};

TEST_F(ModalEditorStaleTest, AChangeMadeWhileTheDialogIsOpenSurvivesTheSave) {
    Snippet snippet;
    snippet.name = "job";
    snippet.script = "uptime";
    snippet.tags = QStringList{"ops"};
    const std::int64_t snippet_id = snippets->create_snippet(snippet);

    const std::int64_t identity_id = identities->create_identity("web", "root", "password", QStringLiteral("pw"));

    Group group;
    group.name = "prod";
    const std::int64_t group_id = hosts->create_group(group);

    Host host;
    host.label = "db";
    const std::int64_t host_id = hosts->create_host(host);
    PortForwardRule rule;
    rule.label = "pg";
    rule.host_id = host_id;
    rule.local_port = 8080;
    rule.remote_host = "127.0.0.1";
    rule.remote_port = 5432;
    const std::int64_t rule_id = rules->create_rule(rule);

    const auto stored_group = [&] {
        for (const Group& g : hosts->list_groups()) {
            if (g.id == group_id) return g;
        }
        return Group{};
    };

    const std::vector<StaleCase> cases = {
        {"snippet", [&] { return std::make_unique<SnippetEditor>(*snippets, snippet_id); },
         [&] {
             Snippet synced = *snippets->get_snippet(snippet_id);
             synced.script = "uptime -p";
             synced.tags = QStringList{"ops", "synced"};
             snippets->update_snippet(synced);
         },
         [](QDialog& dialog) { static_cast<SnippetEditor&>(dialog).name_field()->setText("job2"); },
         [&] {
             const Snippet stored = *snippets->get_snippet(snippet_id);
             EXPECT_EQ(stored.name, "job2");
             EXPECT_EQ(stored.script, "uptime -p");
             EXPECT_EQ(stored.tags, (QStringList{"ops", "synced"}));
         }},
        {"identity", [&] { return std::make_unique<IdentityEditor>(*identities, *keychain, nullptr, identity_id); },
         [&] {
             identities->update_identity(identity_id, "web", "admin", "password",
                                         IdentityManager::PasswordUpdate::keep(), std::nullopt);
         },
         [](QDialog& dialog) { field(&dialog, "e.g. admin@prod")->setText("web2"); },
         [&] {
             const Identity stored = *identities->get_identity(identity_id);
             EXPECT_EQ(stored.label, "web2");
             EXPECT_EQ(stored.username, "admin");
             EXPECT_EQ(identities->get_decrypted_password(identity_id), "pw");
         }},
        {"group", [&] { return std::make_unique<GroupEditor>(*hosts, stored_group()); },
         [&] {
             Group synced = stored_group();
             synced.name = "Production";
             hosts->update_group(synced);
         },
         [](QDialog& dialog) { static_cast<GroupEditor&>(dialog).color_row()->set_selected(QString("#22c55e")); },
         [&] {
             EXPECT_EQ(stored_group().name, "Production");
             EXPECT_EQ(stored_group().color, "#22c55e");
         }},
        {"rule", [&] { return std::make_unique<RuleEditorDialog>(*rules, *hosts, rule_id); },
         [&] {
             PortForwardRule synced = *rules->get_rule(rule_id);
             synced.local_port = 9090;
             rules->update_rule(synced);
         },
         [](QDialog& dialog) { static_cast<RuleEditorDialog&>(dialog).label_field()->setText("pg2"); },
         [&] {
             const PortForwardRule stored = *rules->get_rule(rule_id);
             EXPECT_EQ(stored.label, "pg2");
             EXPECT_EQ(stored.local_port, 9090);
             EXPECT_EQ(stored.remote_port, 5432);
         }},
    };
    for (const StaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog = c.open();
        dialog->show();
        c.sync_meanwhile();
        c.user_edit(*dialog);
        press_save(*dialog);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        c.check();
    }
}

}  // namespace
