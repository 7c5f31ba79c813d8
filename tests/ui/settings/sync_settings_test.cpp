#include "base/config.h"
#include "core/sync/signin/sync_proxy_setting.h"
#include "ui/settings/settings_test_support.h"
#include "ui/settings/sync_test_support.h"
#include "ui/sync/pre_sync_undo_notice.h"
#include "ui/themes/readable_color.h"
#include "ui/widgets/toggle_switch.h"
#include "utils/errors.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;
using namespace marivelt::test;

namespace {

// Ends an edit of a field as the user would, by leaving it.
void type_into(QLineEdit* field, const QString& text) {
    field->setText(text);
    emit field->editingFinished();
}

// A OneDrive provider holding a sign-in, as the start-up restore builds it.
CloudProviderPtr signed_in_provider(const ProviderSettings& settings) {
    CloudProviderPtr provider = create_provider("OneDrive", std::nullopt, settings);
    provider->set_tokens(R"({"access_token": "a", "refresh_token": "r", "expires_at": 0, "scope": ""})", "");
    return provider;
}

// OneDrive chosen and signed in, its tokens kept and auto-sync running, as a connected user has it;
// the engine's provider.
CloudProviderPtr connect_onedrive(SyncPageFixture& fixture) {
    fixture.started.config.set("sync.provider", "OneDrive");
    CloudProviderPtr provider = signed_in_provider(fixture.providers);
    fixture.engine().set_provider(provider);
    fixture.engine().start_auto_sync(5);
    fixture.tokens().save_tokens("OneDrive", "cache", "");
    return provider;
}

TEST(SyncSettingsPage, BuildingItWritesNothingAndShowsOddValuesWithoutStoringThem) {
    SyncPageFixture fixture;
    ConfigManager& config = fixture.started.config;
    config.set("sync.conflict_strategy", "newest please");
    config.set("sync.interval_minutes", 90);
    config.set("sync.provider", "Carrier Pigeon");
    config.save();
    const QByteArray before = file_bytes(config.config_path());
    const Json held = config.all();

    SyncSettings& page = fixture.open_page();
    EXPECT_EQ(file_bytes(config.config_path()), before);
    EXPECT_EQ(config.all(), held);
    EXPECT_EQ(page.strategy_box()->currentText(), "Last Write Wins");
    EXPECT_EQ(page.interval_box()->value(), 60);
    EXPECT_EQ(page.provider_box()->currentText(), "None");
    EXPECT_EQ(page.status_label()->text(), "Sync disabled");
    EXPECT_EQ(config.get_string("sync.conflict_strategy"), "newest please");
}

TEST(SyncSettingsPage, EveryToggleTakesTheFocusFromTabAndSpaceFlipsAndStoresIt) {
    SyncPageFixture fixture;
    ConfigManager& config = fixture.started.config;
    SyncSettings& page = fixture.open_page();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    const std::vector<std::string> keys = {"sync.auto_sync", "sync.sync_on_start", "sync.sync_on_close",
                                           "sync.proxy_enabled"};
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        auto* toggle = page.findChild<ToggleSwitch*>(QString::fromStdString(key));
        ASSERT_NE(toggle, nullptr);
        ASSERT_FALSE(toggle->is_checked());
        // Tab from wherever the focus is, as a user would, until it lands on this switch.
        if (!QApplication::focusWidget()) page.provider_box()->setFocus(Qt::TabFocusReason);
        for (int step = 0; step < 40 && QApplication::focusWidget() != toggle; ++step)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), toggle) << "Tab reaches the switch";
        QTest::keyClick(toggle, Qt::Key_Space);
        EXPECT_TRUE(toggle->is_checked());
        EXPECT_TRUE(config.get_bool(key, false)) << "stored at once";
        QTest::keyClick(toggle, Qt::Key_Space);
        EXPECT_FALSE(toggle->is_checked());
        EXPECT_FALSE(config.get_bool(key, true));
    }
}

TEST(SyncSettingsPage, TheCloudFolderGetsOneLeadingSlashAndNoBlanks) {
    SyncPageFixture fixture;
    SyncSettings& page = fixture.open_page();
    const std::pair<QString, QString> cases[] = {{"Marivelt", "/Marivelt"}, {"", "/"}, {"  /x  ", "/x"}};
    for (const auto& [typed, folder] : cases) {
        type_into(page.folder_field(), typed);
        EXPECT_EQ(page.folder_field()->text(), folder) << typed.toStdString();
        EXPECT_EQ(file_bytes(fixture.started.config.config_path()).contains(("\"" + folder + "\"").toUtf8()), true);
        EXPECT_EQ(fixture.started.config.get_string("sync.cloud_folder"), folder);
        EXPECT_EQ(fixture.engine().cloud_folder(), folder);
    }
}

// The status line's colour says the state; a theme switched while the page is open must not
// leave it in the colour of the theme before, nor in another state's colour.
TEST(SyncSettingsPage, TheStatusLineKeepsItsStateInTheColoursOfANewTheme) {
    LiveTheme theme;
    theme.switch_to("dark");
    SyncPageFixture fixture;
    CloudProviderPtr provider = connect_onedrive(fixture);
    SyncSettings& page = fixture.open_page();
    ASSERT_EQ(page.status_label()->text(), "Connected to OneDrive");

    theme.switch_to("light");
    EXPECT_TRUE(page.status_label()->styleSheet().contains(Colors::SUCCESS))
        << page.status_label()->styleSheet().toStdString();

    page.provider_box()->setCurrentText("None");
    theme.switch_to("dark");
    EXPECT_EQ(page.status_label()->text(), "Sync disabled");
    EXPECT_TRUE(page.status_label()->styleSheet().contains(quiet_text()))
        << page.status_label()->styleSheet().toStdString();
}

TEST(SyncSettingsPage, TheIntervalStaysWithinOneToSixtyMinutes) {
    SyncPageFixture fixture;
    SyncSettings& page = fixture.open_page();
    page.interval_box()->setValue(0);
    EXPECT_EQ(page.interval_box()->value(), 1);
    page.interval_box()->setValue(61);
    EXPECT_EQ(page.interval_box()->value(), 60);
    EXPECT_EQ(fixture.started.config.get_int("sync.interval_minutes", 0), 60);
}

TEST(SyncSettingsPage, ChoosingNoneWhileConnectedStopsSyncAndKeepsTheTokens) {
    SyncPageFixture fixture;
    CloudProviderPtr provider = connect_onedrive(fixture);
    SyncSettings& page = fixture.open_page();
    ASSERT_EQ(page.status_label()->text(), "Connected to OneDrive");
    EXPECT_TRUE(page.sync_now_button()->isEnabled());
    EXPECT_TRUE(page.disconnect_button()->isEnabled());
    EXPECT_FALSE(page.connect_button()->isEnabled());

    page.provider_box()->setCurrentText("None");
    EXPECT_EQ(page.status_label()->text(), "Sync disabled");
    EXPECT_FALSE(page.connect_button()->isEnabled());
    EXPECT_FALSE(page.sync_now_button()->isEnabled());
    EXPECT_FALSE(page.disconnect_button()->isEnabled());
    EXPECT_FALSE(fixture.engine().auto_sync_active());
    EXPECT_FALSE(fixture.engine().provider());
    EXPECT_EQ(fixture.started.config.get_string("sync.provider"), "None");
    EXPECT_TRUE(fixture.tokens().load_tokens("OneDrive"));

    page.provider_box()->setCurrentText("OneDrive");
    EXPECT_EQ(page.status_label()->text(), "Not connected to OneDrive");
    EXPECT_TRUE(page.connect_button()->isEnabled());
}

// One provider at a time: the list never names a service other than the one signed in.
TEST(SyncSettingsPage, ChoosingAnotherProviderWhileSignedInAsksToSignOutFirst) {
    for (const bool sign_out : {false, true}) {
        SCOPED_TRACE(sign_out ? "signed out" : "kept");
        SyncPageFixture fixture(true);
        ConfigManager& config = fixture.started.config;
        CloudProviderPtr provider = connect_onedrive(fixture);
        SyncSettings& page = fixture.open_page();
        QStringList asked;
        page.set_sign_out_question([&](const QString& current, const QString& chosen, QWidget*) {
            asked << current + " -> " + chosen;
            return sign_out;
        });

        page.provider_box()->setCurrentText("Google Drive");
        EXPECT_EQ(asked, QStringList{"OneDrive -> Google Drive"});
        if (!sign_out) {
            EXPECT_EQ(page.provider_box()->currentText(), "OneDrive");
            EXPECT_EQ(config.get_string("sync.provider"), "OneDrive");
            EXPECT_EQ(page.status_label()->text(), "Connected to OneDrive");
            EXPECT_EQ(fixture.engine().provider(), provider);
            EXPECT_TRUE(fixture.engine().auto_sync_active());
            EXPECT_TRUE(fixture.tokens().load_tokens("OneDrive"));
            continue;
        }
        EXPECT_EQ(page.provider_box()->currentText(), "Google Drive");
        EXPECT_EQ(config.get_string("sync.provider"), "Google Drive");
        EXPECT_EQ(page.status_label()->text(), "Not connected to Google Drive");
        EXPECT_TRUE(page.connect_button()->isEnabled());
        EXPECT_FALSE(page.sync_now_button()->isEnabled());
        EXPECT_FALSE(page.disconnect_button()->isEnabled());
        EXPECT_FALSE(fixture.engine().provider());
        EXPECT_FALSE(fixture.engine().auto_sync_active());
        EXPECT_FALSE(fixture.tokens().load_tokens("OneDrive"));
    }
}

TEST(SyncSettingsPage, AListNamingAnotherProviderThanTheOneSignedInIsNotShownAsConnected) {
    SyncPageFixture fixture(true);
    connect_onedrive(fixture);
    fixture.started.config.set("sync.provider", "Google Drive");
    SyncSettings& page = fixture.open_page();
    EXPECT_EQ(page.status_label()->text(), "Not connected to Google Drive");
    EXPECT_TRUE(page.connect_button()->isEnabled());
    EXPECT_FALSE(page.sync_now_button()->isEnabled());
}

TEST(SyncSettingsPage, ASignInTheServiceRefusedShowsAtOnceAndConnectIsUsableAgain) {
    SyncPageFixture fixture;
    // The stored pair's access token has expired and the service no longer knows its refresh token.
    connect_onedrive(fixture);
    fixture.engine().set_connectivity_probe([](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return true; });
    SyncSettings& page = fixture.open_page();
    ASSERT_EQ(page.status_label()->text(), "Connected to OneDrive");
    QStringList errors;
    QObject::connect(&fixture.engine(), &SyncEngine::sync_error, [&](const QString& error) { errors << error; });

    page.sync_now_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.status_label()->text() == "Not connected to OneDrive"; }, 30000))
        << page.status_label()->text().toStdString();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(page.connect_button()->isEnabled());
    EXPECT_FALSE(page.sync_now_button()->isEnabled());
    EXPECT_FALSE(page.disconnect_button()->isEnabled());
}

// The toast of a replacing pull lasts seconds; its offer stays on the page until taken or
// replaced by the next replacing pull's.
TEST(SyncSettingsPage, TheRecordsAFullPullReplacedCanBeBroughtBackFromThePage) {
    SyncPageFixture fixture;
    PreSyncUndoNotice offer(fixture.engine(), {}, nullptr);
    QList<QWidget*> asked_over;
    offer.set_confirm([&](QWidget* parent) {
        asked_over << parent;
        return false;
    });
    SyncSettings& page = fixture.open_page();
    page.set_undo_offer(&offer);
    EXPECT_FALSE(page.bring_back_button()->isVisible());

    emit fixture.engine().records_replaced(QStringLiteral("/data/backups/marivelt_20261217_101500.db"));
    ASSERT_TRUE(page.bring_back_button()->isVisible());
    page.bring_back_button()->click();
    EXPECT_EQ(asked_over, QList<QWidget*>{page.window()});

    // A later pull whose copy cannot be brought back ends the offer.
    emit fixture.engine().records_replaced(QString());
    EXPECT_FALSE(page.bring_back_button()->isVisible());
}

TEST(SyncSettingsPage, TheStrategyReachesTheEngineAndAutoSyncWaitsForTheNextSignIn) {
    SyncPageFixture fixture;
    SyncSettings& page = fixture.open_page();
    page.strategy_box()->setCurrentText("Keep Remote");
    EXPECT_EQ(fixture.started.config.get_string("sync.conflict_strategy"), "keep_remote");
    EXPECT_EQ(fixture.engine().conflict_resolver().strategy(), ConflictStrategy::KEEP_REMOTE);
    page.auto_sync_switch()->set_checked(true);
    EXPECT_TRUE(fixture.started.config.get_bool("sync.auto_sync", false));
    EXPECT_FALSE(fixture.engine().auto_sync_active());
}

TEST(SyncSettingsPage, DisconnectSignsOutAndForgetsTheTokens) {
    SyncPageFixture fixture;
    CloudProviderPtr provider = connect_onedrive(fixture);
    SyncSettings& page = fixture.open_page();
    page.disconnect_button()->click();
    EXPECT_FALSE(fixture.engine().provider());
    EXPECT_FALSE(fixture.engine().auto_sync_active());
    EXPECT_FALSE(fixture.tokens().load_tokens("OneDrive"));
    EXPECT_EQ(page.status_label()->text(), "Not connected to OneDrive");
    // The sign-out task holds the provider the engine let go of.
    EXPECT_TRUE(QTest::qWaitFor([&] { return provider.use_count() == 1; }, 10000));
}

TEST(SyncSettingsPage, TheFactoryRefusesWhatThisBuildCannotSignInTo) {
    ProviderSettings none;
    none.onedrive_client_id.clear();
    none.google_client_id.clear();
    none.dropbox_app_key.clear();
    const std::pair<QString, QString> cases[] = {{"OneDrive", "OneDrive Client ID not configured"},
                                                 {"Google Drive", "Google Drive Client ID not configured"},
                                                 {"Dropbox", "Dropbox App Key not configured"},
                                                 {"iCloud", "Unknown provider: iCloud"}};
    for (const auto& [name, error] : cases) {
        try {
            create_provider(name, std::nullopt, none);
            ADD_FAILURE() << name.toStdString() << " was built";
        } catch (const InvalidArgumentError& refused) {
            EXPECT_EQ(QString::fromUtf8(refused.what()), error);
        }
    }
    ProviderSettings all = none;
    all.onedrive_client_id = "a";
    all.google_client_id = "b";
    all.dropbox_app_key = "c";
    EXPECT_EQ(all.offered_providers(), QStringList({"OneDrive", "Google Drive", "Dropbox"}));
    EXPECT_EQ(none.offered_providers(), QStringList({"OneDrive"}));
    EXPECT_EQ(create_provider("Dropbox", QString("http://127.0.0.1:3128"), all)->proxy_url(),
              QString("http://127.0.0.1:3128"));

    // On the page, the refusal is the status line and Connect stays usable.
    SyncPageFixture fixture;
    fixture.providers.onedrive_client_id.clear();
    fixture.started.config.set("sync.provider", "OneDrive");
    SyncSettings& page = fixture.open_page();
    page.connect_button()->click();
    EXPECT_EQ(page.status_label()->text(), "OneDrive Client ID not configured");
    EXPECT_TRUE(page.connect_button()->isEnabled());
}

TEST(SyncSettingsPage, AProxyPasswordStaysOutOfTheSettingsFileAndReachesTheProvider) {
    SyncPageFixture fixture;
    ConfigManager& config = fixture.started.config;
    SyncSettings& page = fixture.open_page();
    page.proxy_switch()->set_checked(true);
    EXPECT_TRUE(page.proxy_field()->isEnabled());
    type_into(page.proxy_field(), "  http://ops:s3cret-pw@127.0.0.1:3128  ");

    EXPECT_EQ(page.proxy_field()->text(), "http://ops@127.0.0.1:3128");
    EXPECT_EQ(config.get_string("sync.proxy_url"), "http://ops@127.0.0.1:3128");
    EXPECT_FALSE(file_bytes(config.config_path()).contains("s3cret-pw"));
    EXPECT_FALSE(config.get_string("sync.proxy_password").isEmpty());
    const SyncProxySetting proxy(config, &fixture.started.controller.credential_store());
    const CloudProviderPtr provider = create_provider("OneDrive", proxy.in_use(), fixture.providers);
    EXPECT_EQ(provider->proxy_url(), QString("http://ops:s3cret-pw@127.0.0.1:3128"));

    // The address alone again keeps the password; no user forgets it.
    type_into(page.proxy_field(), "http://ops@127.0.0.1:3129");
    EXPECT_EQ(proxy.in_use(), QString("http://ops:s3cret-pw@127.0.0.1:3129"));
    type_into(page.proxy_field(), "http://127.0.0.1:3129");
    EXPECT_EQ(config.get_string("sync.proxy_password"), "");

    // Locked, a typed password is not kept, and the page says so.
    fixture.started.controller.credential_store().lock();
    type_into(page.proxy_field(), "http://ops:other-pw@127.0.0.1:3128");
    EXPECT_FALSE(file_bytes(config.config_path()).contains("other-pw"));
    EXPECT_EQ(config.get_string("sync.proxy_password"), "");
    EXPECT_EQ(page.status_label()->text(), "Proxy password not stored: the vault is locked");
    page.proxy_switch()->set_checked(false);
    EXPECT_FALSE(page.proxy_field()->isEnabled());
    EXPECT_EQ(proxy.in_use(), std::nullopt);
}

TEST(SyncSettingsPage, AProxyAddressWithoutSchemeIsRefusedAndNoPasswordReachesTheSettingsFile) {
    SyncPageFixture fixture;
    ConfigManager& config = fixture.started.config;
    SyncSettings& page = fixture.open_page();
    page.proxy_switch()->set_checked(true);
    type_into(page.proxy_field(), "http://127.0.0.1:3128");
    for (const char* typed :
         {"alice:pw@proxy:3128", "http//alice:pw@proxy:3128", "proxy:3128/path:pw@x", "http://alice:pw@"}) {
        type_into(page.proxy_field(), typed);
        EXPECT_TRUE(page.status_label()->text().contains("scheme://host:port")) << typed;
        EXPECT_EQ(config.get_string("sync.proxy_url"), "http://127.0.0.1:3128") << typed;
        EXPECT_FALSE(file_bytes(config.config_path()).contains(":pw")) << typed;
        EXPECT_EQ(config.get_string("sync.proxy_password"), "") << typed;
    }
}

}  // namespace
