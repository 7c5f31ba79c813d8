/*
 * Gives the sync page tests a fake cloud service, a started controller and a settings page joined
 * to both. Tests first adjust the config, the providers and the fake, then call open_page, since
 * the page is built from them there. when_modal lets a test act on a dialog whose opening call
 * blocks.
 */
#pragma once

#include "app/controller_test_support.h"
#include "core/secrets/credential_store.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/signin/provider_settings.h"
#include "core/sync/signin/sync_token_store.h"
#include "support/fake_cloud_service.h"
#include "support/tcp_peers.h"
#include "ui/settings/sync_settings.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

namespace marivelt::test {

// OneDrive (and, when asked, Google Drive) against the fake service on loopback.
inline ProviderSettings fake_providers(FakeCloudService& fake, bool with_google = false) {
    ProviderSettings settings;
    settings.onedrive_client_id = QStringLiteral("fake-client");
    settings.onedrive = {fake.graph_base(), fake.authority()};
    // Leaving out Google changes the client id alone; its endpoints below are filled in either
    // way.
    settings.google_client_id = with_google ? QStringLiteral("google-client") : QString();
    const QString base = fake.google_base();
    settings.google_drive.authorization = base + "/o/oauth2/v2/auth";
    settings.google_drive.token = base + "/google/token";
    settings.google_drive.api = base + "/drive/v3";
    settings.google_drive.upload = base + "/upload/drive/v3";
    settings.callback_port = static_cast<quint16>(free_port());
    return settings;
}

// A started controller with an unlocked vault, and a sync page over its services.
struct SyncPageFixture {
    // Null when the fixture borrows another device's service; `fake` is valid in both cases. It is
    // declared before `fake` and `providers` because their initializers depend on it.
    std::unique_ptr<FakeCloudService> own_fake;
    FakeCloudService& fake;
    StartedController started;
    ProviderSettings providers;
    // Declared last so that it is destroyed first, while the controller's engine and token store
    // that it points to still exist.
    std::unique_ptr<SyncSettings> page;

    explicit SyncPageFixture(bool with_google = false)
        : own_fake(std::make_unique<FakeCloudService>()),
          fake(*own_fake),
          providers(fake_providers(fake, with_google)) {
        started.controller.credential_store().set_master_password(QStringLiteral("correct horse"));
    }
    // A second device on the same cloud service.
    explicit SyncPageFixture(FakeCloudService& shared) : fake(shared), providers(fake_providers(fake)) {
        started.controller.credential_store().set_master_password(QStringLiteral("correct horse"));
    }
    SyncEngine& engine() { return started.controller.sync_engine(); }
    SyncTokenStore& tokens() { return started.controller.sync_tokens(); }
    // A second call replaces the page, so a reference from an earlier call is then dangling.
    SyncSettings& open_page() {
        page = std::make_unique<SyncSettings>(started.config, &engine(), &tokens(),
                                              &started.controller.credential_store(), providers);
        // A do-nothing opener keeps tests from starting a real browser; a test that needs the
        // address sets its own after this call.
        page->set_url_opener([](const QUrl&) {});
        page->show();
        return *page;
    }
};

// Runs `use` once a modal widget of type T is up, from the event loop.
template <typename T>
void when_modal(std::function<void(T*)> use) {
    // The timer has no owner and deletes itself after the first match; until then it goes on
    // polling.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, use = std::move(use)] {
        auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!widget || !widget->isVisible()) return;
        // Stopped before `use` runs, because `use` may run the event loop itself and a further
        // tick would call it again for the same dialog.
        timer->stop();
        timer->deleteLater();
        use(widget);
    });
    timer->start();
}

}  // namespace marivelt::test
