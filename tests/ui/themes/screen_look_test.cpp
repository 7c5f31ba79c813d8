// Every page and dialog, in both themes at the default and the largest interface font size:
// nothing cut off, every text readable against what is painted under it, every character
// drawable by the installed fonts, and every text sized in proportion to the chosen size. The
// same tests run once more at a scale factor of 1.5 on a 1280 × 720 screen (see
// tests/CMakeLists.txt), where every window must still fit the screen.

#include "base/constants.h"
#include "core/records/port_forward_manager.h"
#include "core/records/snippet_manager.h"
#include "core/tunnels/tunnel_engine.h"
#include "core/updates/update_manager.h"
#include "support/look_inspector.h"
#include "support/page_services.h"
#include "ui/command_palette.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/sessions/user_passwords_dialog.h"
#include "ui/connections/splits/split_picker.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/dialogs/change_master_password_dialog.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/dialogs/paste_confirm_dialog.h"
#include "ui/dialogs/rdp_credentials_dialog.h"
#include "ui/dialogs/recover_vault_dialog.h"
#include "ui/dialogs/recovery_code_dialog.h"
#include "ui/dialogs/rule_editor_dialog.h"
#include "ui/dialogs/snippet_target_dialog.h"
#include "ui/dialogs/update_dialog.h"
#include "ui/port_forward/port_forward_page.h"
#include "ui/settings/settings_dialog.h"
#include "ui/sftp/panes/chmod_dialog.h"
#include "ui/sftp/panes/local_browser.h"
#include "ui/sftp/panes/pane_questions.h"
#include "ui/sftp/sftp_page.h"
#include "ui/sync/finishing_sync_notice.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_manager.h"
#include "ui/top_bar.h"
#include "ui/vault/hosts/group_delete_dialog.h"
#include "ui/vault/hosts/group_editor.h"
#include "ui/vault/hosts/host_list_widget.h"
#include "ui/vault/hosts/new_tag_dialog.h"
#include "ui/vault/identities/identity_editor.h"
#include "ui/vault/identities/password_view_dialog.h"
#include "ui/vault/keys/generate_key_dialog.h"
#include "ui/vault/keys/private_key_export_dialog.h"
#include "ui/vault/snippets/snippet_confirm_dialog.h"
#include "ui/vault/snippets/snippet_editor.h"
#include "ui/vault/snippets/snippet_package_editor.h"
#include "ui/vault/snippets/snippet_tag_editor.h"
#include "ui/vault/snippets/snippet_variable_dialog.h"
#include "ui/vault/vault_page.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/screen_fit.h"
#include "ui/widgets/slide_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QInputDialog>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

// The records the screens show: one of each kind, so lists, badges and editors are filled.
struct LookWorld : test::PageServices {
    SnippetManager snippets{db};
    PortForwardManager rules{db};
    TunnelEngine tunnels{*hosts, *store, *identities, *keychain, *known_hosts, workers};
    UpdateManager updates{*config, workers};
    std::int64_t host_id = 0;
    std::int64_t identity_id = 0;
    std::int64_t group_id = 0;
    SSHKey key;

    explicit LookWorld(bool filled) {
        if (!filled) return;
        Group group;
        group.name = QStringLiteral("Production");
        group.color = QStringLiteral("#3b82f6");
        group_id = hosts->create_group(group);
        identity_id = identities->create_identity(QStringLiteral("deploy"), QStringLiteral("deploy"),
                                                  QStringLiteral("password"), QStringLiteral("secret"));
        host_id = add_host(QStringLiteral("web-01"), QStringLiteral("ssh"), 22, identity_id, QStringLiteral("#22c55e"));
        Host host = *hosts->get_host(host_id);
        host.group_id = group_id;
        hosts->update_host(host);
        Tag tag;
        tag.name = QStringLiteral("linux");
        tag.color = QStringLiteral("#f97316");
        hosts->add_tag_to_host(host_id, hosts->create_tag(tag));
        key = keychain->generate_key(QStringLiteral("ed25519"), 256, std::nullopt, QStringLiteral("laptop"));
        known_hosts->add_host_key(QStringLiteral("web-01.example.org"), 22, QStringLiteral("ssh-ed25519"),
                                  QStringLiteral("SHA256:8n2Jy9cQm0b9G1xvX2Rr3yQe0Ck8v9zHq1w2e3r4t5Y"));
        Snippet snippet;
        snippet.name = QStringLiteral("Disk usage");
        snippet.script = QStringLiteral("df -h {{mount}}");
        snippets.create_snippet(snippet);
        PortForwardRule rule;
        rule.host_id = host_id;
        rule.label = QStringLiteral("Database");
        rule.local_port = 15432;
        rule.remote_host = QStringLiteral("127.0.0.1");
        rule.remote_port = 5432;
        rule.auto_start = false;
        rules.create_rule(rule);
        history->record_connect(host_id, QStringLiteral("web-01"), QStringLiteral("127.0.0.1"));
    }
};

using Open = std::function<QWidget*(LookWorld&)>;

struct Screen {
    const char* name;
    bool filled;  // over one record of each kind, or over an empty vault
    Open open;
};

constexpr QSize PAGE_SIZE(1200, 760);

PaletteItem palette_entry(const QString& title, const QString& subtitle, const QString& category) {
    PaletteItem item;
    item.title = title;
    item.subtitle = subtitle;
    item.category = category;
    return item;
}

// Pages live in the main window, on its background, as large as the screen lets it be.
QWidget* as_page(QWidget* page) {
    auto* window = new QMainWindow;
    window->setCentralWidget(page);
    window->resize(PAGE_SIZE.boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
    return window;
}

template <typename Page>
Page* page_of(QWidget* window) {
    return static_cast<Page*>(static_cast<QMainWindow*>(window)->centralWidget());
}

QWidget* vault_page(LookWorld& world) {
    return as_page(new VaultPage(*world.hosts, world.store.get(), world.identities.get(), world.keychain.get(),
                                 world.known_hosts.get(), &world.snippets, world.history.get(), &world.rules,
                                 &world.pool, &world.workers, world.config.get(), &world.tunnels));
}

Open vault_section(const char* key) {
    return [key](LookWorld& world) {
        QWidget* window = vault_page(world);
        page_of<VaultPage>(window)->go_to_section(QString::fromLatin1(key));
        return window;
    };
}

Open settings_page(SettingsDialog::Row row) {
    return [row](LookWorld& world) {
        SettingsServices services;
        services.update_manager = &world.updates;
        services.credential_store = world.store.get();
        auto* dialog = new SettingsDialog(*world.config, world.workers, services);
        dialog->sidebar()->setCurrentRow(row);
        return dialog;
    };
}

QWidget* input_dialog(const QString& title, const QString& label, QLineEdit::EchoMode mode) {
    auto* dialog = new QInputDialog;
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setTextEchoMode(mode);
    return dialog;
}

Json update_manifest() {
    Json manifest = {{"schema_version", 1}, {"version", "99.0"}, {"release_notes", "Faster transfers.\nFixes."}};
    manifest["downloads"]["deb"] = {
        {"url", "https://updates.invalid/marivelt.deb"}, {"sha256", std::string(64, '0')}, {"size_bytes", 1024}};
    return manifest;
}

const std::vector<Screen>& screens() {
    static const std::vector<Screen> table = {
        {"TopBar", true, [](LookWorld&) { return as_page(new TopBar); }},
        {"VaultHosts", true, vault_section("hosts")},
        {"VaultSnippets", true, vault_section("snippets")},
        {"VaultKeys", true, vault_section("keychain")},
        {"VaultIdentities", true, vault_section("identities")},
        {"VaultTrustedHosts", true, vault_section("known_hosts")},
        {"VaultTunnels", true, vault_section("port_forward")},
        {"VaultActivity", true, vault_section("history")},
        {"VaultHostsEmpty", false, vault_section("hosts")},
        {"VaultSnippetsEmpty", false, vault_section("snippets")},
        {"VaultKeysEmpty", false, vault_section("keychain")},
        {"VaultIdentitiesEmpty", false, vault_section("identities")},
        {"VaultTrustedHostsEmpty", false, vault_section("known_hosts")},
        {"HostEditor", true,
         [](LookWorld& world) {
             QWidget* window = vault_page(world);
             Q_EMIT page_of<VaultPage>(window)->host_list()->host_selected(static_cast<int>(world.host_id));
             return window;
         }},
        {"ConnectionsPage", false,
         [](LookWorld& world) {
             return as_page(new ConnectionsPage(*world.hosts, *world.store, *world.identities, *world.user_passwords,
                                                *world.keychain, world.pool, *world.known_hosts, world.workers,
                                                world.history.get(), world.config.get()));
         }},
        {"ConnectionTabs", true,
         [](LookWorld&) {
             auto* bar = new ConnectionTabBar;
             bar->add_tab(QStringLiteral("t1"), QStringLiteral("web-01"), QStringLiteral("SSH"),
                          QStringLiteral("#22c55e"));
             bar->add_tab(QStringLiteral("t2"), QStringLiteral("db-01"), QStringLiteral("SSH"));
             bar->add_tab(QStringLiteral("t3"), QStringLiteral("desk-01"), QStringLiteral("RDP"));
             return as_page(bar);
         }},
        {"LocalFilePane", true,
         [](LookWorld& world) {
             const QString root = world.dir.filePath(QStringLiteral("files"));
             QDir().mkpath(root + QStringLiteral("/projects"));
             QFile note(root + QStringLiteral("/notes.txt"));
             if (note.open(QIODevice::WriteOnly)) note.write("x");
             return as_page(new LocalBrowser(root));
         }},
        {"SftpPage", false,
         [](LookWorld& world) {
             return as_page(new SFTPPage(*world.hosts, *world.store, *world.identities, *world.keychain, world.pool,
                                         *world.known_hosts, world.workers, world.config.get(), world.history.get()));
         }},
        {"TunnelsPage", true,
         [](LookWorld& world) { return as_page(new PortForwardPage(world.rules, world.tunnels, *world.hosts)); }},
        {"TunnelsPageEmpty", false,
         [](LookWorld& world) { return as_page(new PortForwardPage(world.rules, world.tunnels, *world.hosts)); }},
        {"SettingsGeneral", true, settings_page(SettingsDialog::GENERAL)},
        {"SettingsTerminal", true, settings_page(SettingsDialog::TERMINAL)},
        {"SettingsAppearance", true, settings_page(SettingsDialog::APPEARANCE)},
        {"SettingsClipboard", true, settings_page(SettingsDialog::CLIPBOARD)},
        {"SettingsKeyBindings", true, settings_page(SettingsDialog::KEY_BINDINGS)},
        {"SettingsSync", true, settings_page(SettingsDialog::SYNC)},
        {"SettingsUpdates", true, settings_page(SettingsDialog::UPDATES)},
        {"SettingsBackup", true, settings_page(SettingsDialog::BACKUP)},
        {"SettingsAbout", true, settings_page(SettingsDialog::ABOUT)},
        {"MasterPassword", true,
         [](LookWorld& world) {
             auto* dialog = new MasterPasswordDialog(*world.store, world.workers);
             dialog->set_exit_offered(true);  // as at start-up, its fullest row of buttons
             return dialog;
         }},
        {"ChangeMasterPassword", true,
         [](LookWorld& world) { return new ChangeMasterPasswordDialog(*world.store, world.workers); }},
        {"RecoveryCode", true,
         [](LookWorld&) { return new RecoveryCodeDialog(QStringLiteral("ABCD-EFGH-IJKL-MNOP-QRST-UVWX")); }},
        {"RecoverVault", true, [](LookWorld& world) { return new RecoverVaultDialog(*world.store, world.workers); }},
        {"HostKeyNew", true,
         [](LookWorld&) {
             return new HostKeyDialog(QStringLiteral("web-01.example.org"), 22, QStringLiteral("ssh-ed25519"),
                                      QStringLiteral("SHA256:8n2Jy9cQm0b9G1xvX2Rr3yQe0Ck8v9zHq1w2e3r4t5Y"));
         }},
        {"HostKeyChanged", true,
         [](LookWorld&) {
             return new HostKeyDialog(QStringLiteral("web-01.example.org"), 22, QStringLiteral("ssh-ed25519"),
                                      QStringLiteral("SHA256:8n2Jy9cQm0b9G1xvX2Rr3yQe0Ck8v9zHq1w2e3r4t5Y"), true);
         }},
        {"RdpCredentials", true,
         [](LookWorld&) { return new RDPCredentialsDialog(QStringLiteral("desk-01"), QStringLiteral("admin")); }},
        {"PasteConfirm", true,
         [](LookWorld&) { return new PasteConfirmDialog(QStringLiteral("sudo systemctl restart nginx\nexit\n")); }},
        {"SnippetTarget", true,
         [](LookWorld&) {
             return new SnippetTargetDialog(
                 {{QStringLiteral("a1"), QStringLiteral("web-01")}, {QStringLiteral("b2"), QStringLiteral("db-01")}});
         }},
        {"Update", true, [](LookWorld& world) { return new UpdateDialog(update_manifest(), world.updates); }},
        {"FinishingSync", true, [](LookWorld&) { return new FinishingSyncNotice; }},
        {"RuleEditor", true, [](LookWorld& world) { return new RuleEditorDialog(world.rules, *world.hosts); }},
        {"RuleEditorDynamic", true,
         [](LookWorld& world) {
             // A dynamic rule has no target: the remote host and port are disabled.
             auto* dialog = new RuleEditorDialog(world.rules, *world.hosts);
             dialog->direction_box()->setCurrentText(QStringLiteral("dynamic"));
             return dialog;
         }},
        {"NewGroup", true, [](LookWorld& world) { return new GroupEditor(*world.hosts); }},
        {"GroupDelete", true,
         [](LookWorld& world) {
             return new GroupDeleteDialog(QStringLiteral("Production"), 3, world.hosts->list_groups());
         }},
        {"NewTag", true, [](LookWorld&) { return new NewTagDialog; }},
        {"IdentityEditor", true,
         [](LookWorld& world) {
             return new IdentityEditor(*world.identities, *world.keychain, nullptr, world.identity_id);
         }},
        {"PasswordView", true,
         [](LookWorld& world) {
             return new PasswordViewDialog(*world.store, *world.identities,
                                           *world.identities->get_identity(world.identity_id));
         }},
        {"SnippetEditor", true, [](LookWorld& world) { return new SnippetEditor(world.snippets); }},
        {"SnippetPackageEditor", true, [](LookWorld& world) { return new SnippetPackageEditor(world.snippets); }},
        {"SnippetVariables", true,
         [](LookWorld&) {
             return new SnippetVariableDialog({QStringLiteral("mount"), QStringLiteral("user")});
         }},
        {"SnippetConfirm", true,
         [](LookWorld&) { return new SnippetConfirmDialog(QStringLiteral("Disk usage"), QStringLiteral("df -h /")); }},
        {"SnippetTags", true,
         [](LookWorld&) {
             return new SnippetTagEditor({QStringLiteral("disk"), QStringLiteral("ops")});
         }},
        {"GenerateKey", true, [](LookWorld&) { return new GenerateKeyDialog; }},
        {"ExportPrivateKey", true,
         [](LookWorld& world) { return new PrivateKeyExportDialog(*world.store, *world.keychain, world.key); }},
        {"UserPasswords", true,
         [](LookWorld& world) { return new UserPasswordsDialog(world.host_id, *world.user_passwords); }},
        {"SplitPicker", true, [](LookWorld&) { return new SplitPickerDialog; }},
        {"Permissions", true,
         [](LookWorld&) { return new ChmodDialog(nullptr, QStringLiteral("/srv/www/index.html"), 0644); }},
        {"Rename", true,
         [](LookWorld&) {
             return PaneQuestions::name_dialog(nullptr, QStringLiteral("Rename"), QStringLiteral("New name:"),
                                               QStringLiteral("index.html"));
         }},
        {"KeyPassphrase", true,
         [](LookWorld&) {
             return input_dialog(QStringLiteral("Key Passphrase"), QStringLiteral("Passphrase for the key:"),
                                 QLineEdit::Password);
         }},
        {"SaveBackupFile", true,
         [](LookWorld& world) {
             // Qt's own file dialog, as a desktop without a dialog service of its own shows it.
             const QString folder = world.dir.filePath(QStringLiteral("backups"));
             QDir().mkpath(folder);
             QFile old_backup(folder + QStringLiteral("/marivelt_backup_old.zip"));
             if (old_backup.open(QIODevice::WriteOnly)) old_backup.write("PK");
             auto* dialog = new QFileDialog(nullptr, QStringLiteral("Save Backup"),
                                            folder + QStringLiteral("/marivelt_backup.zip"),
                                            QStringLiteral("ZIP Archive (*.zip)"));
             dialog->setOption(QFileDialog::DontUseNativeDialog);
             dialog->setAcceptMode(QFileDialog::AcceptSave);
             dialog->setViewMode(QFileDialog::Detail);
             fit_file_dialog_columns(*dialog);
             return dialog;
         }},
        {"CommandPalette", true,
         [](LookWorld&) {
             QWidget* host = as_page(new QWidget);
             auto* palette = new CommandPalette(host);
             palette->set_items(
                 {palette_entry(QStringLiteral("web-01"), QStringLiteral("deploy@127.0.0.1"), QStringLiteral("Hosts")),
                  palette_entry(QStringLiteral("Settings"), QString(), QStringLiteral("Actions"))});
             QTimer::singleShot(0, palette, [palette] { palette->show_palette(); });
             return host;
         }},
    };
    return table;
}

struct LookCase {
    const Screen* screen;
    const char* theme;
    int font_size;
};

// Case names in test listings, instead of the bytes of the structure.
void PrintTo(const LookCase& look, std::ostream* out) {
    *out << look.screen->name << ' ' << look.theme << ' ' << look.font_size << " px";
}

std::vector<LookCase> look_cases() {
    std::vector<LookCase> cases;
    for (const Screen& screen : screens()) {
        for (const char* theme : {"dark", "light"}) {
            for (const int size : {13, 20}) cases.push_back({&screen, theme, size});
        }
    }
    return cases;
}

// Sets the look the way the main window does: the colours first, then the application's
// sheet made from them, which re-runs the widgets' own builders.
void apply_look(const char* theme, int font_size) {
    Colors::apply_palette(QStringLiteral("amber"), QString::fromLatin1(theme));
    ThemeManager().apply_theme(*qApp, QString::fromLatin1(theme), QStringLiteral("Inter"), font_size);
    // As the start-up does once its theme is applied.
    ScreenFit::keep_windows_on_screen(*qApp);
}

// One screen shown over its records, waited on until it looks as it will stay.
struct ShownScreen {
    std::unique_ptr<LookWorld> world;
    std::unique_ptr<QWidget> window;

    explicit ShownScreen(const Screen& screen) : world(std::make_unique<LookWorld>(screen.filled)) {
        window.reset(screen.open(*world));
        window->show();
    }
    ~ShownScreen() {
        window.reset();
        world.reset();
    }

    ::testing::AssertionResult settled() const {
        if (!QTest::qWaitForWindowExposed(window.get())) return ::testing::AssertionFailure() << "never exposed";
        // Slide panels and popups settle first: a panel half open is not how a screen looks.
        const bool panels_open = QTest::qWaitFor(
            [this] {
                for (SlidePanel* panel : window->findChildren<SlidePanel*>()) {
                    if (panel->is_open() && panel->width() < panel->target_width()) return false;
                    if (panel->is_open() && !panel->isVisible()) return false;
                }
                return true;
            },
            10000);
        if (!panels_open) return ::testing::AssertionFailure() << "a slide panel never finished opening";
        // A change of size travels up the layouts one request at a time: each is handled before looking.
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
        return ::testing::AssertionSuccess();
    }

    // For looking at the screens by eye: MARIVELT_LOOK_SHOTS names a folder for pictures.
    void save_shot(const QString& name) const {
        const QString shots = qEnvironmentVariable("MARIVELT_LOOK_SHOTS");
        if (!shots.isEmpty()) window->grab().save(QDir(shots).filePath(name + QStringLiteral(".png")));
    }

    // Popups of the screen (the command palette) are windows of their own.
    std::vector<QWidget*> windows() const {
        std::vector<QWidget*> shown{window.get()};
        for (QWidget* child : window->findChildren<QWidget*>()) {
            if (child->isWindow() && child->isVisible()) shown.push_back(child);
        }
        return shown;
    }
};

class ScreenLook : public ::testing::TestWithParam<LookCase> {
protected:
    void SetUp() override {
        const LookCase& look = GetParam();
        apply_look(look.theme, look.font_size);
        shown = std::make_unique<ShownScreen>(*look.screen);
        ASSERT_TRUE(shown->settled());
        shown->save_shot(QStringLiteral("%1_%2_%3")
                             .arg(QString::fromLatin1(look.screen->name), QString::fromLatin1(look.theme))
                             .arg(look.font_size));
    }
    void TearDown() override {
        shown.reset();
        qApp->setStyleSheet(QString());
        InterfaceFont::set_size(0);
    }

    std::vector<QWidget*> windows() const { return shown->windows(); }

    std::unique_ptr<ShownScreen> shown;
};

QString findings_text(const QStringList& findings) {
    return findings.join(QStringLiteral("\n"));
}

// Each check of a screen runs in the process that shows it (and again in the scaled run), so the
// checks of one kind share a test rather than show the screen once more each.
TEST_P(ScreenLook, NothingIsCutOff) {
    for (QWidget* shown : windows()) {
        QStringList findings = overflow_findings(shown);
        // Texts cut although they would fit, and pages that need a sideways scroll bar.
        findings += cut_text_findings(shown);
        findings += sideways_scroll_findings(shown);
        // The parts of a row, a list item or a form side by side, none painted over another.
        findings += overlap_findings(shown);
        // The scaled run's screen is 1280 × 720 at 150 %: every window and dialog still fits on it.
        findings += screen_fit_findings(shown);
        EXPECT_TRUE(findings.isEmpty()) << findings_text(findings).toStdString();
    }
}

TEST_P(ScreenLook, EveryTextContrastsWithItsBackground) {
    for (QWidget* shown : windows()) {
        QStringList findings = contrast_findings(shown);
        // Check boxes are seen in both states, and a ticked one shows its tick; so are switches and the
        // empty track of a progress bar.
        findings += check_box_findings(shown);
        findings += switch_findings(shown);
        findings += progress_track_findings(shown);
        // A disabled field is seen to be disabled.
        findings += disabled_look_findings(shown);
        EXPECT_TRUE(findings.isEmpty()) << findings_text(findings).toStdString();
    }
}

TEST_P(ScreenLook, EveryCharacterIsDrawable) {
    for (QWidget* shown : windows()) {
        const QStringList findings = glyph_findings(shown);
        EXPECT_TRUE(findings.isEmpty()) << findings_text(findings).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenLook, ::testing::ValuesIn(look_cases()),
                         [](const ::testing::TestParamInfo<LookCase>& info) {
                             return std::string(info.param.screen->name) + '_' + info.param.theme + '_' +
                                    std::to_string(info.param.font_size);
                         });

struct SwitchCase {
    const Screen* screen;
    const char* from;
    const char* to;
};

void PrintTo(const SwitchCase& change, std::ostream* out) {
    *out << change.screen->name << ' ' << change.from << " to " << change.to;
}

std::vector<SwitchCase> switch_cases() {
    std::vector<SwitchCase> cases;
    for (const Screen& screen : screens()) {
        cases.push_back({&screen, "dark", "light"});
        cases.push_back({&screen, "light", "dark"});
    }
    return cases;
}

// The default font size: a switch changes colours only.
constexpr int SWITCH_FONT_SIZE = 13;

// A screen opened in one theme and switched to the other while it is shown, as the settings'
// appearance page does: it must look as the same screen opened in the new theme.
class ScreenLiveSwitch : public ::testing::TestWithParam<SwitchCase> {
protected:
    void SetUp() override {
        const SwitchCase& change = GetParam();
        apply_look(change.from, SWITCH_FONT_SIZE);
        shown = std::make_unique<ShownScreen>(*change.screen);
        ASSERT_TRUE(shown->settled());
        apply_look(change.to, SWITCH_FONT_SIZE);
        ASSERT_TRUE(shown->settled());
        shown->save_shot(QStringLiteral("%1_%2_to_%3_live")
                             .arg(QString::fromLatin1(change.screen->name), QString::fromLatin1(change.from),
                                  QString::fromLatin1(change.to)));
    }
    void TearDown() override {
        shown.reset();
        qApp->setStyleSheet(QString());
    }

    std::unique_ptr<ShownScreen> shown;
};

TEST_P(ScreenLiveSwitch, EveryTextContrastsWithItsBackground) {
    for (QWidget* window : shown->windows()) {
        const QStringList findings = contrast_findings(window);
        EXPECT_TRUE(findings.isEmpty()) << findings_text(findings).toStdString();
    }
}

TEST_P(ScreenLiveSwitch, EveryTextLooksAsInTheScreenOpenedInTheNewTheme) {
    std::vector<QList<TextLook>> switched;
    for (QWidget* window : shown->windows()) switched.push_back(text_looks(window));
    shown.reset();

    // The theme is already the new one: this screen is built in it from the start.
    ShownScreen fresh(*GetParam().screen);
    ASSERT_TRUE(fresh.settled());
    const std::vector<QWidget*> fresh_windows = fresh.windows();
    ASSERT_EQ(fresh_windows.size(), switched.size()) << "the screens show different popups";
    for (std::size_t i = 0; i < switched.size(); ++i) {
        const QStringList findings = look_differences(switched[i], text_looks(fresh_windows[i]));
        EXPECT_TRUE(findings.isEmpty()) << findings_text(findings).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenLiveSwitch, ::testing::ValuesIn(switch_cases()),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                             return std::string(info.param.screen->name) + '_' + info.param.from + "_to_" +
                                    info.param.to;
                         });

struct SizeCase {
    const Screen* screen;
    const char* theme;
};

void PrintTo(const SizeCase& sized, std::ostream* out) {
    *out << sized.screen->name << ' ' << sized.theme;
}

std::vector<SizeCase> size_cases() {
    std::vector<SizeCase> cases;
    for (const Screen& screen : screens()) {
        for (const char* theme : {"dark", "light"}) cases.push_back({&screen, theme});
    }
    return cases;
}

constexpr int BASE_FONT_SIZE = 13;
constexpr int LARGEST_FONT_SIZE = 20;
// Texts with a size setting of their own, which the interface font size leaves alone.
const QStringList OWN_FONT_SIZE = {QStringLiteral("marivelt::TerminalWidget")};

std::vector<QList<TextSize>> text_sizes_of(const ShownScreen& shown) {
    std::vector<QList<TextSize>> sizes;
    for (QWidget* window : shown.windows()) sizes.push_back(text_sizes(window, OWN_FONT_SIZE));
    return sizes;
}

// A screen opened at the default interface font size, then set to the largest while it is shown,
// as the appearance page does, then opened anew at the largest, as after a restart: each time
// every text keeps its proportion to the body text, titles and small texts included.
class ScreenFontSize : public ::testing::TestWithParam<SizeCase> {
protected:
    void TearDown() override {
        qApp->setStyleSheet(QString());
        InterfaceFont::set_size(0);
    }
};

TEST_P(ScreenFontSize, EveryTextFollowsTheChosenSizeLiveAndWhenOpened) {
    const SizeCase& sized = GetParam();
    apply_look(sized.theme, BASE_FONT_SIZE);
    auto shown = std::make_unique<ShownScreen>(*sized.screen);
    ASSERT_TRUE(shown->settled());
    const std::vector<QList<TextSize>> at_base = text_sizes_of(*shown);

    apply_look(sized.theme, LARGEST_FONT_SIZE);
    ASSERT_TRUE(shown->settled());
    shown->save_shot(QStringLiteral("%1_%2_%3_live")
                         .arg(QString::fromLatin1(sized.screen->name), QString::fromLatin1(sized.theme))
                         .arg(LARGEST_FONT_SIZE));
    const std::vector<QList<TextSize>> changed = text_sizes_of(*shown);
    ASSERT_EQ(changed.size(), at_base.size()) << "the screen shows other popups after the change";
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const QStringList findings = size_differences(changed[i], LARGEST_FONT_SIZE, at_base[i], BASE_FONT_SIZE);
        EXPECT_TRUE(findings.isEmpty()) << "changed live:\n" << findings_text(findings).toStdString();
    }
    // The size is changed in the settings dialog, which no other dialog is open over: only the pages
    // and the settings dialog itself are shown across a change.
    const bool open_across_a_change =
        !qobject_cast<QDialog*>(shown->window.get()) || qobject_cast<SettingsDialog*>(shown->window.get());
    for (QWidget* window : shown->windows()) {
        if (!open_across_a_change) break;
        const QStringList findings = overflow_findings(window);
        EXPECT_TRUE(findings.isEmpty()) << "changed live:\n" << findings_text(findings).toStdString();
    }
    shown.reset();

    ShownScreen opened(*sized.screen);
    ASSERT_TRUE(opened.settled());
    const std::vector<QList<TextSize>> fresh = text_sizes_of(opened);
    ASSERT_EQ(fresh.size(), at_base.size()) << "the screens show different popups";
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const QStringList findings = size_differences(fresh[i], LARGEST_FONT_SIZE, at_base[i], BASE_FONT_SIZE);
        EXPECT_TRUE(findings.isEmpty()) << "opened:\n" << findings_text(findings).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFontSize, ::testing::ValuesIn(size_cases()),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return std::string(info.param.screen->name) + '_' + info.param.theme;
                         });

// Names and figures whose real width is a fraction above a whole pixel, which rounding to the
// nearest pixel would lose: laid out at the width their label hints, each comes out whole.
TEST(Elision, TextsJustAboveTheirRoundingComeOutWholeAtTheHintedWidth) {
    const QStringList texts = {QStringLiteral("kb-host"),   QStringLiteral("tun-host"),
                               QStringLiteral("db-1"),      QStringLiteral("web-01"),
                               QStringLiteral("desk-01"),   QStringLiteral("225 MB/s · 0:01 left"),
                               QStringLiteral("Cancelled"), QStringLiteral("/srv/www/releases/2024-06")};
    int cases = 0;
    for (const QString& text : texts) {
        for (int pixels = 11; pixels <= 20; ++pixels) {
            for (const bool bold : {false, true}) {
                QFont font(QStringLiteral("Inter"));
                font.setPixelSize(pixels);
                font.setBold(bold);
                const double advance = QFontMetricsF(font).horizontalAdvance(text);
                const double fraction = advance - std::floor(advance);
                // Only a width that rounds down is a fraction short of its text.
                if (fraction <= 0.0 || fraction >= 0.5) continue;
                ++cases;
                ElidedLabel label(text);
                label.setFont(font);
                label.resize(label.sizeHint());
                label.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
                EXPECT_EQ(label.text(), text) << pixels << " px" << (bold ? " bold" : "") << ", " << advance
                                              << " px wide, shown in " << label.width() << " px";
            }
        }
    }
    ASSERT_GE(cases, 10) << "the table must hold texts a fraction above their rounding";
}

// No screen shows a transfer's progress while it is looked at: a bar part done on a page, in each
// theme, its empty track seen against the page.
TEST(ProgressTrack, TheEmptyPartOfABarStandsOutFromThePageInBothThemes) {
    for (const char* theme : {"dark", "light"}) {
        apply_look(theme, 13);
        QWidget page;
        page.setObjectName(QStringLiteral("page"));
        page.setAttribute(Qt::WA_StyledBackground, true);
        page.setStyleSheet(QStringLiteral("QWidget#page { background: %1; }").arg(Colors::BG_PRIMARY));
        auto* layout = new QVBoxLayout(&page);
        auto* bar = new QProgressBar(&page);
        bar->setRange(0, 100);
        bar->setValue(30);
        bar->setTextVisible(false);
        layout->addWidget(bar);
        page.resize(400, 80);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        const QStringList findings = progress_track_findings(&page);
        EXPECT_TRUE(findings.isEmpty()) << theme << ": " << findings_text(findings).toStdString();
    }
    qApp->setStyleSheet(QString());
    InterfaceFont::set_size(0);
}

// The inspector's own measure, against values worked out by hand.
TEST(ContrastRatio, MatchesTheKnownValues) {
    EXPECT_NEAR(contrast_ratio(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(contrast_ratio(QColor("#777777"), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrast_ratio(QColor("#fafaf9"), QColor("#fffbeb")), 1.007, 0.001);
}

// What no font can draw must not depend on the fonts this machine happens to have: a pictograph
// one desktop lacks, another's Noto draws. U+0378 is assigned to no character, so no font maps it.
TEST(UndrawableCharacters, NamesWhatNoFontMapsAndPassesLettersAndArrows) {
    const QFont inter(QStringLiteral("Inter"));
    EXPECT_EQ(undrawable_characters(QStringLiteral("zażółć → …"), inter), QString());
    EXPECT_EQ(undrawable_characters(QStringLiteral("\u0378 Filter \u0378"), inter), QStringLiteral("U+0378"));
}

}  // namespace
