/*
 * Drives the sync settings page through both ways of signing in, with a fake cloud service on
 * loopback in place of the real ones. In the device-code tests the Connect click blocks while a
 * modal dialog runs its own event loop, so anything that watches or closes the dialog must be
 * armed before the click. In the authorization-code tests the click returns at once, and the test
 * itself plays the browser by requesting the local callback address. Outcomes are read from the
 * page's status line, the token store, the engine's provider and the fake's record of requests.
 */
#include "base/config.h"
#include "core/models/host.h"
#include "core/records/host_manager.h"
#include "core/records/vault.h"
#include "support/refusing_port.h"
#include "support/timer_mark.h"
#include "ui/dialogs/device_code_dialog.h"
#include "ui/settings/sync_test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

using namespace marivelt;
using namespace marivelt::test;

namespace {

// What the device-code dialog showed while it was up.
struct SeenDialog {
    QString code;
    QString address;
    bool browser_enabled = false;
    QString status;
    QString waiting;
    // Visibility at the moment `until` held. It stays false if the dialog was gone before then, so
    // a true value shows that the outcome did not close the dialog.
    bool open_after_outcome = false;
};

// Watches the dialog that Connect opens: `until` says when to look and `then` what the
// user does then (nothing: the dialog ends by itself).
void watch_dialog(SeenDialog& seen, std::function<bool(DeviceCodeDialog*)> until,
                  std::function<void(DeviceCodeDialog*)> then) {
    // The callback runs later, inside the dialog's own event loop, so `seen` is held by reference
    // and must outlive the click that opens the dialog.
    when_modal<DeviceCodeDialog>([&seen, until = std::move(until), then = std::move(then)](DeviceCodeDialog* dialog) {
        // The wait below runs the event loop, in which the dialog may finish and be destroyed; the
        // guarded pointer then turns null instead of dangling.
        QPointer<DeviceCodeDialog> guarded(dialog);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !guarded || until(guarded); }, 10000));
        // A dialog that closed before `until` held leaves `seen` at its defaults.
        if (!guarded) return;
        seen.code = dialog->code_label()->text();
        seen.address = dialog->address_label()->text();
        seen.browser_enabled = dialog->open_browser_button()->isEnabled();
        seen.status = dialog->status_label()->text();
        seen.waiting = dialog->waiting_label()->text();
        seen.open_after_outcome = dialog->isVisible();
        if (then) then(dialog);
    });
}

// What the dialog shows the moment it comes up, and whether the flow had started by then.
class FirstSight : public QObject {
public:
    // Installed on the application object, the filter sees events for the widgets of the program,
    // so it can catch a dialog that the test has no pointer to yet.
    explicit FirstSight(FakeCloudService& fake) : _fake(fake) { qApp->installEventFilter(this); }
    ~FirstSight() override { qApp->removeEventFilter(this); }
    QString status;
    // Minus one means that no dialog has been seen yet; a count of zero is a real result.
    int flow_requests = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<DeviceCodeDialog*>(watched);
        // The negative count makes this a one-time capture: once the first Show has stored a
        // count, later ones leave both values alone.
        if (dialog && event->type() == QEvent::Show && flow_requests < 0) {
            status = dialog->status_label()->text();
            flow_requests = _fake.server().request_count("/consumers/oauth2/v2.0/devicecode");
        }
        // Returning false lets the event go on to its receiver, so watching does not change what
        // the dialog does.
        return false;
    }

private:
    FakeCloudService& _fake;
};

TEST(DeviceCodeSignIn, TheCodeShownSignsInAndSyncNowFillsTheCloudFolder) {
    SyncPageFixture fixture;
    // Two pending answers and then the one that grants the tokens make the three polls expected
    // below.
    fixture.fake.poll_script = {"authorization_pending", "authorization_pending"};
    fixture.started.config.set("sync.provider", "OneDrive");
    SyncSettings& page = fixture.open_page();
    SeenDialog seen;
    FirstSight first(fixture.fake);
    // Without a `then` action the dialog is left alone after the code is read, and it closes by
    // itself when sign-in succeeds.
    watch_dialog(seen, [](DeviceCodeDialog* dialog) { return !dialog->code_label()->text().isEmpty(); }, {});
    page.connect_button()->click();

    EXPECT_EQ(first.status, "Connecting to Microsoft...");
    EXPECT_EQ(first.flow_requests, 0) << "the flow started before the dialog showed";
    EXPECT_EQ(seen.code, "FAKE-CODE");
    EXPECT_EQ(seen.address, "http://127.0.0.1/devicelogin");
    EXPECT_TRUE(seen.browser_enabled);
    EXPECT_EQ(fixture.fake.poll_times.size(), 3);
    EXPECT_EQ(page.status_label()->text(), "Connected to OneDrive");
    const std::optional<ProviderTokens> stored = fixture.tokens().load_tokens("OneDrive");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->access.contains("refresh-1"));
    // The test did not turn on sync.auto_sync, and signing in must not start the timer by itself.
    EXPECT_FALSE(fixture.engine().auto_sync_active());

    Host host;
    host.label = "web-1";
    host.address = QString("10.0.0.1");
    fixture.started.controller.vault().hosts().create_host(host);
    // Both spies are attached before the click, so a signal sent early in the sync is counted too.
    QSignalSpy completed(&fixture.engine(), &SyncEngine::sync_completed);
    QSignalSpy errors(&fixture.engine(), &SyncEngine::sync_error);
    page.sync_now_button()->click();
    // Waiting for either signal lets a failed sync end the wait at once instead of using up the 20
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed.count() + errors.count() > 0; }, 20000));
    // The streamed message is evaluated only when the assertion fails, so errors.first() is not
    // called on an empty spy.
    ASSERT_EQ(errors.count(), 0) << errors.first().first().toString().toStdString();
    EXPECT_TRUE(fixture.fake.files.contains("/Marivelt/sync_meta.json"));
    EXPECT_TRUE(fixture.fake.files.contains("/Marivelt/sync_records_v2.json"));
}

// Both fixtures talk to one fake service. The first owns it and the second borrows it, so `first`
// must be declared first and destroyed last.
TEST(DeviceCodeSignIn, ASecondDeviceSignedInTheSameWayReceivesTheHosts) {
    SyncPageFixture first;
    Host host;
    host.label = "web-1";
    host.address = QString("10.0.0.1");
    first.started.controller.vault().hosts().create_host(host);
    SyncPageFixture second(first.fake);
    // The order matters: the first device has to put its host in the cloud before the second one
    // syncs, or the second would receive nothing.
    for (SyncPageFixture* device : {&first, &second}) {
        device->started.config.set("sync.provider", "OneDrive");
        SyncSettings& page = device->open_page();
        page.connect_button()->click();
        // No watcher is needed here. The click returns when the dialog has ended by itself, so the
        // status can be read straight away.
        ASSERT_EQ(page.status_label()->text(), "Connected to OneDrive");
        QSignalSpy completed(&device->engine(), &SyncEngine::sync_completed);
        page.sync_now_button()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return completed.count() == 1; }, 20000));
    }
    const std::vector<Host> received = second.started.controller.vault().hosts().list_hosts();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().label, "web-1");
}

// Auto-sync is already on in the config before sign-in, so connecting has to start the timer with
// the stored interval: 7 minutes become 420000 ms.
TEST(DeviceCodeSignIn, SigningInWithAutoSyncOnStartsTheTimer) {
    SyncPageFixture fixture;
    fixture.started.config.set("sync.provider", "OneDrive");
    fixture.started.config.set("sync.auto_sync", true);
    fixture.started.config.set("sync.interval_minutes", 7);
    SyncSettings& page = fixture.open_page();
    page.connect_button()->click();
    ASSERT_EQ(page.status_label()->text(), "Connected to OneDrive");
    EXPECT_EQ(fixture.engine().auto_sync_interval_ms(), 7 * 60 * 1000);
}

TEST(DeviceCodeSignIn, CancelEndsTheWaitAtOnce) {
    SyncPageFixture fixture;
    fixture.fake.device_interval_seconds = 1;
    // Fifty pending answers keep sign-in from completing by itself, so the cancel is what ends it.
    fixture.fake.poll_script = QStringList(50, "authorization_pending");
    fixture.started.config.set("sync.provider", "OneDrive");
    SyncSettings& page = fixture.open_page();
    SeenDialog seen;
    // The dialog is rejected as soon as the code shows, which is before the one-second poll
    // interval has passed.
    watch_dialog(
        seen, [](DeviceCodeDialog* dialog) { return !dialog->code_label()->text().isEmpty(); },
        [](DeviceCodeDialog* dialog) { dialog->reject(); });
    page.connect_button()->click();
    EXPECT_EQ(page.status_label()->text(), "Authentication cancelled");
    EXPECT_TRUE(page.connect_button()->isEnabled());
    EXPECT_FALSE(fixture.engine().provider());
    ASSERT_TRUE(test::wait_past(std::chrono::milliseconds(1300)));  // past the first poll's time
    // A poll timer that outlived the dialog would have fired during the wait and left an entry
    // here.
    EXPECT_TRUE(fixture.fake.poll_times.isEmpty());
}

// Each failure has to stay readable in the open dialog until the user closes it, so both cases
// close it by rejecting and end with the cancelled status and no stored tokens.
TEST(DeviceCodeSignIn, FailuresAreShownInTheDialog) {
    struct Case {
        const char* name;
        bool service_down;
        QStringList poll_script;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        bool (*until)(DeviceCodeDialog*);
    };
    const Case cases[] = {
        {"service down",
         true,
         {},
         [](DeviceCodeDialog* d) { return d->status_label()->text().startsWith("Failed to start authentication: "); }},
        {"code expired",
         false,
         {"expired_token"},
         [](DeviceCodeDialog* d) { return d->waiting_label()->text().startsWith("Sign-in failed: "); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case keeps the changed authority address and the poll script from
        // reaching the next case.
        SyncPageFixture fixture;
        RefusingPort down;
        // The address has to change before open_page, which is where the providers are handed to
        // the page.
        if (c.service_down)
            fixture.providers.onedrive.authority = QStringLiteral("http://127.0.0.1:%1/consumers").arg(down.port());
        fixture.fake.poll_script = c.poll_script;
        fixture.started.config.set("sync.provider", "OneDrive");
        SyncSettings& page = fixture.open_page();
        SeenDialog seen;
        // A failed dialog does not close by itself; without this reject the click below would not
        // return.
        watch_dialog(seen, c.until, [](DeviceCodeDialog* dialog) { dialog->reject(); });
        page.connect_button()->click();
        EXPECT_TRUE(seen.open_after_outcome);
        if (c.service_down) {
            // The text must be longer than its prefix, which shows that a reason follows without
            // fixing its wording.
            EXPECT_GT(seen.status.size(), QString("Failed to start authentication: ").size());
            EXPECT_FALSE(seen.browser_enabled);
            EXPECT_TRUE(seen.code.isEmpty());
        } else {
            EXPECT_EQ(seen.waiting, "Sign-in failed: Authentication failed: fake: expired_token");
        }
        EXPECT_EQ(page.status_label()->text(), "Authentication cancelled");
        EXPECT_FALSE(fixture.tokens().load_tokens("OneDrive"));
    }
}

// The browser's side of an authorization-code sign-in.
struct BrowserPlay {
    // Filled by the page's URL opener; an empty value means that Connect opened no address.
    std::optional<QUrl> opened;
    QNetworkAccessManager client;

    // Sends what a browser would send after the redirect, for example
    // /callback?code=good-code&state=abc, and gives the HTTP status. The result is -1 if nothing
    // finished within 10 seconds, and 0 if the request ended without an HTTP response.
    int request_callback(quint16 port, const QString& state, const QString& code) {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/callback").arg(port));
        QUrlQuery query;
        query.addQueryItem("code", code);
        query.addQueryItem("state", state);
        url.setQuery(query);
        QNetworkReply* reply = client.get(QNetworkRequest(url));
        // The callback server lives in this same process, so the wait has to run the event loop
        // for it to answer.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) return -1;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }
};

// Takes the state out of the authorization address so that the callback can echo it. The result is
// empty if the address has none.
QString state_of(const QUrl& url) {
    return QUrlQuery(url).queryItemValue("state");
}

TEST(AuthorizationCodeSignIn, TheBrowsersRedirectSignsIn) {
    SyncPageFixture fixture(true);
    fixture.started.config.set("sync.provider", "Google Drive");
    SyncSettings& page = fixture.open_page();
    ASSERT_EQ(page.provider_box()->currentText(), "Google Drive");
    BrowserPlay browser;
    // Replaces the opener that open_page installed, so the address is captured and no browser
    // starts.
    page.set_url_opener([&](const QUrl& url) { browser.opened = url; });
    page.connect_button()->click();
    // The click has already returned while sign-in is still pending. This has to stop the test on
    // failure, because the optional is dereferenced below.
    ASSERT_TRUE(browser.opened);
    EXPECT_EQ(page.status_label()->text(), "Waiting for authorization...");
    EXPECT_FALSE(page.connect_button()->isEnabled());
    EXPECT_EQ(browser.request_callback(fixture.providers.callback_port, state_of(*browser.opened), "good-code"), 200);
    // The 200 answers the browser alone; exchanging the code for tokens goes on afterwards, so the
    // final status has to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.status_label()->text() == "Connected to Google Drive"; }, 10000))
        << page.status_label()->text().toStdString();
    EXPECT_TRUE(fixture.tokens().load_tokens("Google Drive"));
    EXPECT_EQ(fixture.engine().provider()->provider_name(), "Google Drive");
}

// Covers a code the service refuses, a token address that refuses connections and a callback port
// already in use. After each one Connect must be enabled again and the engine must have no
// provider.
TEST(AuthorizationCodeSignIn, FailuresLeaveConnectUsable) {
    struct Case {
        const char* name;
        const char* code;
        bool token_service_down;
        bool port_taken;
        const char* status_start;
    };
    const Case cases[] = {
        {"refused code", "bad-code", false, false, "Authentication failed"},
        {"token service down", "good-code", true, false, "Authentication failed: "},
        {"port taken", "", false, true, "Could not start sign-in: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncPageFixture fixture(true);
        RefusingPort down;
        if (c.token_service_down)
            fixture.providers.google_drive.token = QStringLiteral("http://127.0.0.1:%1/google/token").arg(down.port());
        QTcpServer holder;
        if (c.port_taken) {
            // The port is occupied before Connect is clicked, so the page's own callback server
            // cannot listen on it.
            ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, fixture.providers.callback_port));
        }
        fixture.started.config.set("sync.provider", "Google Drive");
        SyncSettings& page = fixture.open_page();
        BrowserPlay browser;
        page.set_url_opener([&](const QUrl& url) { browser.opened = url; });
        page.connect_button()->click();
        // With the port taken there is no callback server to visit, so the browser step is left
        // out.
        if (!c.port_taken) {
            ASSERT_TRUE(browser.opened);
            browser.request_callback(fixture.providers.callback_port, state_of(*browser.opened), c.code);
        }
        // The button being enabled again marks the end of the attempt in all three cases.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.connect_button()->isEnabled(); }, 10000));
        EXPECT_TRUE(page.status_label()->text().startsWith(c.status_start))
            << page.status_label()->text().toStdString();
        // The prefix check would also accept "Authentication failed: " with details, so the
        // refused code is compared in full.
        if (QString(c.status_start) == "Authentication failed") {
            EXPECT_EQ(page.status_label()->text(), c.status_start);
        }
        EXPECT_FALSE(fixture.engine().provider());
    }
}

TEST(AuthorizationCodeSignIn, ThePageGoingMidWaitStopsTheServer) {
    SyncPageFixture fixture(true);
    fixture.started.config.set("sync.provider", "Google Drive");
    SyncSettings& page = fixture.open_page();
    BrowserPlay browser;
    page.set_url_opener([&](const QUrl& url) { browser.opened = url; });
    page.connect_button()->click();
    ASSERT_TRUE(browser.opened);
    // Destroys the page in the middle of the wait; the `page` reference is dangling from here on
    // and must not be used.
    fixture.page.reset();
    const quint16 port = fixture.providers.callback_port;
    // Each try uses a new socket, and the wait ends when one can no longer connect, which shows
    // that nothing listens on the callback port.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return !probe.waitForConnected(200);
        },
        10000));
    EXPECT_FALSE(fixture.engine().provider());
    EXPECT_FALSE(fixture.tokens().load_tokens("Google Drive"));
}

}  // namespace
