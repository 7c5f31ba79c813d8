/*
 * Checks the OneDrive provider against a fake that plays both the Graph service and the sign-in
 * authority: device code sign-in, renewal, folders, transfers, broken downloads and proxies. A
 * test sets switches on the fake, such as a script of poll answers or a number of 401s, runs a
 * coroutine with run_task, and then looks at the error text, the fake's records and the local
 * files. The service and the list of reported tokens belong to the fixture, so their counts add up
 * over all providers a test makes.
 */
#include "core/sync/providers/onedrive_provider.h"

#include "support/fake_cloud_service.h"
#include "support/http_test_proxy.h"
#include "support/local_files.h"
#include "support/task_runner.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

struct OneDriveProviderTest : ::testing::Test {
    test::FakeCloudService service;
    QTemporaryDir dir;
    std::vector<ProviderTokens> reported;

    // Gives a provider that is not signed in yet. The short slow-down step keeps the polling test
    // quick, and the hook is set before any sign-in because, for this provider, the sign-in itself
    // is reported.
    std::unique_ptr<OneDriveProvider> make(std::optional<QString> proxy = std::nullopt) {
        auto provider = std::make_unique<OneDriveProvider>(
            "client-1", proxy, OneDriveEndpoints{service.graph_base(), service.authority()});
        provider->set_slow_down_step(60ms);
        provider->set_tokens_changed_hook([this](const ProviderTokens& tokens) { reported.push_back(tokens); });
        return provider;
    }
    std::unique_ptr<OneDriveProvider> signed_in(std::optional<QString> proxy = std::nullopt) {
        auto provider = make(proxy);
        auto flow = run_task(provider->initiate_device_flow());
        EXPECT_TRUE(flow.value) << flow.error.toStdString();
        // Replaces the pace the service asked for, so that signing in doesn't hold up each test.
        flow.value->interval = 1ms;
        auto done = run_task(provider->complete_device_flow(*flow.value));
        EXPECT_TRUE(done.value) << done.error.toStdString();
        return provider;
    }
    // A null array, the default, means "only the path"; content that is empty but not null still
    // creates the file.
    QString local(const QString& name, const QByteArray& content = {}) {
        const QString path = dir.filePath(name);
        if (!content.isNull()) test::write_local(path, content);
        return path;
    }
    QByteArray read(const QString& path) { return test::read_local(path); }
    // A flow made by hand lets a test poll at its own pace without asking the service for a device
    // code first.
    OneDriveDeviceFlow quick_flow(std::chrono::milliseconds interval = 30ms) {
        OneDriveDeviceFlow flow;
        flow.device_code = "device-1";
        flow.interval = interval;
        return flow;
    }
};

// The engine's whole contract, for folders whose names need encoding.
TEST_F(OneDriveProviderTest, FilesTravelBothWaysInFoldersOfAnyName) {
    // Left unencoded, the # or ? in the second folder would end the path of the URL early, and %d
    // would read as a broken escape. The root is included because it has no name to put before the
    // file's.
    for (const QString& folder : {QStringLiteral("/Marivelt"), QStringLiteral("/a #b?c%d"),
                                  QString::fromUtf8("/Zażółć gęślą"), QStringLiteral("/")}) {
        SCOPED_TRACE(folder.toStdString());
        auto provider = signed_in();
        ASSERT_FALSE(run_task(provider->create_folder(folder)).error.size());
        ASSERT_TRUE(service.folders.contains(folder));
        // For the root this gives /vault.key. The second upload below joins the parts plainly and
        // so sends //vault.key, which must reach the same file: the service still holds one.
        const QString remote = (folder == "/" ? QString() : folder) + "/vault.key";

        ASSERT_EQ(run_task(provider->upload_file(local("up", "first"), remote)).error, "");
        ASSERT_EQ(run_task(provider->upload_file(local("up", "second!"), folder + "/vault.key")).error, "");
        EXPECT_EQ(service.files.value(remote), "second!");
        EXPECT_EQ(service.files.size(), 1);

        ASSERT_EQ(run_task(provider->download_file(remote, local("down"))).error, "");
        EXPECT_EQ(read(local("down")), "second!");

        const auto info = run_task(provider->get_file_info(remote));
        ASSERT_TRUE(info.value && *info.value);
        EXPECT_EQ((*info.value)->path, remote);
        EXPECT_EQ((*info.value)->size, 7);
        EXPECT_EQ((*info.value)->modified, QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC));
        // 64 hex digits are the length of a SHA-256 digest.
        EXPECT_EQ((*info.value)->hash->size(), 64);

        const auto listed = run_task(provider->list_files(folder));
        ASSERT_TRUE(listed.value);
        ASSERT_EQ(listed.value->size(), 1);
        EXPECT_EQ(listed.value->front().path, remote);
        EXPECT_EQ(listed.value->front().size, 7);
        service.files.clear();
        // The root has to stay, since a drive always has one; the rest goes so that the next
        // folder again starts with no files.
        service.folders = {"/"};
    }
}

TEST_F(OneDriveProviderTest, AMissingFileIsNoneAndLeavesTheLocalFileAlone) {
    auto provider = signed_in();
    const QString target = local("keep", "precious");
    const auto info = run_task(provider->get_file_info("/Marivelt/none"));
    ASSERT_TRUE(info.value);
    // The task succeeds and its value is an empty optional. Only the download turns a missing file
    // into an exception.
    EXPECT_EQ(*info.value, std::nullopt);
    const auto download = run_task(provider->download_file("/Marivelt/none", target));
    ASSERT_TRUE(download.raised);
    EXPECT_THROW(std::rethrow_exception(download.raised), RemoteFileNotFound);
    EXPECT_EQ(read(target), "precious");

    service.fail_lookups = true;  // a broken look-up is no "missing file"
    const auto broken = run_task(provider->get_file_info("/Marivelt/none"));
    EXPECT_FALSE(broken.value);
    EXPECT_TRUE(broken.error.contains("500"));

    // Look-ups still fail at this point, yet the error is the upload's own 404. An upload doesn't
    // make the missing parent folder, so create_folder has to come first.
    const auto upload = run_task(provider->upload_file(local("up", "x"), "/NoSuchFolder/f"));
    EXPECT_TRUE(upload.error.startsWith("Upload failed (404)")) << upload.error.toStdString();
}

TEST_F(OneDriveProviderTest, CreatingAnExistingFolderSendsOnlyTheLookUp) {
    auto provider = signed_in();
    service.folders.insert("/Marivelt");
    // The trailing slash must not make this a different folder from the one inserted above.
    ASSERT_EQ(run_task(provider->create_folder("/Marivelt/")).error, "");
    EXPECT_EQ(service.graph_requests("POST"), 0);
    ASSERT_EQ(run_task(provider->create_folder("/Marivelt/Sub")).error, "");
    EXPECT_TRUE(service.folders.contains("/Marivelt/Sub"));
    const int before = static_cast<int>(service.server().requests().size());
    // The root needs no creating, so not even a look-up is sent and the request count stays the
    // same.
    ASSERT_EQ(run_task(provider->create_folder("/")).error, "");
    EXPECT_EQ(service.server().requests().size(), before);
}

TEST_F(OneDriveProviderTest, CloseTwiceThenARequestMakesANewClient) {
    auto provider = signed_in();
    run_task(provider->close());
    run_task(provider->close());
    service.folders.insert("/Marivelt");
    // Succeeds without another sign-in: close drops the network client but keeps the tokens.
    const auto info = run_task(provider->get_file_info("/Marivelt"));
    EXPECT_TRUE(info.value && *info.value);
}

TEST_F(OneDriveProviderTest, DeviceCodePollingWaitsSlowsDownAndStoresTheGrant) {
    // One entry answers one poll, in order, so the grant comes with the fourth.
    service.poll_script = {"authorization_pending", "authorization_pending", "slow_down", ""};
    auto provider = make();
    const auto flow = run_task(provider->initiate_device_flow());
    ASSERT_TRUE(flow.value);
    EXPECT_EQ(flow.value->user_code, "FAKE-CODE");
    EXPECT_EQ(provider->get_tokens(), std::nullopt);
    ASSERT_EQ(run_task(provider->complete_device_flow(quick_flow())).error, "");

    // The third poll gets slow_down, so the wait before it is still the plain 30 ms and the one
    // after it is 30 + 60 = 90 ms. Both bounds sit 5 ms lower to allow for timers that fire a
    // little early.
    ASSERT_EQ(service.poll_times.size(), 4);
    EXPECT_GE(service.poll_times[1].msecsTo(service.poll_times[2]), 25);
    EXPECT_GE(service.poll_times[2].msecsTo(service.poll_times[3]), 85);  // 30 ms plus the 60 ms of slow_down
    EXPECT_TRUE(provider->is_authenticated());
    ASSERT_EQ(reported.size(), 1u);
    // The access half holds the stored sign-in as a whole, with the refresh token inside it, which
    // leaves the refresh half empty. A caller has to keep this text as it is, because set_tokens
    // takes it back and rejects text that is not such a cache.
    EXPECT_TRUE(reported[0].access.contains("refresh-1"));
    EXPECT_EQ(reported[0].refresh, "");
    const QByteArray sent = service.server().requests().front().body;
    EXPECT_TRUE(sent.contains("scope=Files.ReadWrite%20offline_access")) << sent.toStdString();
}

TEST_F(OneDriveProviderTest, ARefusedExpiredOrCancelledSignInFails) {
    // Each refusal follows one pending answer, so it has to end a polling loop that is already
    // running. The code returned by the service must show up in the error.
    for (const char* refusal : {"authorization_declined", "expired_token", "bad_verification_code"}) {
        service.poll_script = {"authorization_pending", refusal};
        auto provider = make();
        const auto done = run_task(provider->complete_device_flow(quick_flow(5ms)));
        EXPECT_EQ(done.error, QStringLiteral("Authentication failed: fake: %1").arg(refusal));
        EXPECT_FALSE(provider->is_authenticated());
    }

    // 1000 pending answers at 5 ms apart would last five seconds or more, so it is the 100 ms
    // lifetime of the flow that has to end the polling.
    service.poll_script = QStringList(1000, "authorization_pending");
    auto provider = make();
    OneDriveDeviceFlow short_lived = quick_flow(5ms);
    short_lived.expires_in = 100ms;
    EXPECT_TRUE(run_task(provider->complete_device_flow(short_lived)).error.startsWith("Authentication failed: "));

    // The flows above have filled this list; cleared, it can show that the cancelled flow sent no
    // poll.
    service.poll_times.clear();
    const QDateTime started = QDateTime::currentDateTimeUtc();
    // Armed before the call below, which doesn't return until the flow ends; the timer fires on
    // the event loop while the flow waits.
    QTimer::singleShot(100, [&] { provider->cancel_device_flow(); });
    // The first poll is an hour away: only the cancel can end the wait, and at once, which
    // the loose bound still tells from any poll.
    const auto cancelled = run_task(provider->complete_device_flow(quick_flow(std::chrono::hours(1))));
    EXPECT_EQ(cancelled.error, "Authentication failed: cancelled");
    EXPECT_LT(started.msecsTo(QDateTime::currentDateTimeUtc()), 10000);
    EXPECT_TRUE(service.poll_times.isEmpty());
}

TEST_F(OneDriveProviderTest, AStoredPairRestoresTheSignInAndRotatedTokensAreReported) {
    service.access_lifetime_seconds = 60;  // inside the renewal margin: every request renews
    auto first = signed_in();
    const ProviderTokens stored = first->get_tokens().value();

    auto restarted = make();
    EXPECT_THROW(restarted->set_tokens("not a cache", ""), InvalidArgumentError);
    // An empty pair is accepted and means "not signed in", unlike malformed text, which throws.
    restarted->set_tokens("", "");
    EXPECT_FALSE(restarted->is_authenticated());
    restarted->set_tokens(stored.access, stored.refresh);
    EXPECT_TRUE(restarted->is_authenticated());

    // The sign-in of the first provider was reported into the same list.
    reported.clear();
    service.folders.insert("/Marivelt");
    ASSERT_TRUE(run_task(restarted->get_file_info("/Marivelt")).value);
    EXPECT_EQ(service.renewals, 1);
    ASSERT_EQ(reported.size(), 1u);
    // The renewal handed out a new refresh token. The reported text has to equal what the provider
    // now holds, or a caller that stores it would restore an outdated grant at the next start.
    EXPECT_TRUE(restarted->get_tokens()->access.contains("refresh-2"));
    EXPECT_EQ(reported[0].access.toStdString(), restarted->get_tokens()->access.toStdString());

    // With the short token lifetime the next request has to renew first, and that now fails. The
    // provider then drops its sign-in, so later calls don't keep trying a dead grant.
    service.revoke_grant();
    const auto refused = run_task(restarted->get_file_info("/Marivelt"));
    EXPECT_EQ(refused.error, "Token acquisition failed — re-authenticate required");
    EXPECT_FALSE(restarted->is_authenticated());

    run_task(first->disconnect());
    EXPECT_FALSE(first->is_authenticated());
    EXPECT_EQ(first->get_tokens(), std::nullopt);
}

TEST_F(OneDriveProviderTest, A401GetsOneRenewalAndOneRetry) {
    auto provider = signed_in();
    service.folders.insert("/Marivelt");
    service.unauthorized_answers = 1;
    const int gets = service.graph_requests("GET");
    EXPECT_TRUE(run_task(provider->get_file_info("/Marivelt")).value.value());
    EXPECT_EQ(service.renewals, 1);
    // The refused request and its retry make two.
    EXPECT_EQ(service.graph_requests("GET"), gets + 2);

    service.unauthorized_answers = 5;
    const auto refused = run_task(provider->upload_file(local("up", "x"), "/Marivelt/f"));
    EXPECT_TRUE(refused.error.startsWith("Upload failed (401)")) << refused.error.toStdString();
    EXPECT_EQ(service.renewals, 2);
    // The upload and its single retry use two of the five answers. The second 401 is raised as the
    // upload's error instead of starting another renewal.
    EXPECT_EQ(service.unauthorized_answers, 3);
}

TEST_F(OneDriveProviderTest, ARedirectedDownloadReachesTheOtherHostWithoutCredentials) {
    auto provider = signed_in();
    service.folders.insert("/Marivelt");
    service.files.insert("/Marivelt/a b", "redirected content");
    service.redirect_downloads = true;
    ASSERT_EQ(run_task(provider->download_file("/Marivelt/a b", local("down"))).error, "");
    EXPECT_EQ(read(local("down")), "redirected content");
    // Exactly one request there shows that the redirect was followed; the next check shows that
    // the access token was not passed on to the other host.
    ASSERT_EQ(service.download_host().requests().size(), 1);
    EXPECT_TRUE(service.download_host().requests().front().header("authorization").isEmpty());
}

TEST_F(OneDriveProviderTest, AChunkedDownloadArrivesWholeAndACutOneLeavesTheLocalFile) {
    auto provider = signed_in();
    const QByteArray content(100000, 'x');
    service.folders.insert("/Marivelt");
    service.files.insert("/Marivelt/big", content);
    // A chunked answer carries no Content-Length, so the end of the body must come from the chunks
    // themselves.
    service.chunked_downloads = true;
    ASSERT_EQ(run_task(provider->download_file("/Marivelt/big", local("down"))).error, "");
    EXPECT_EQ(read(local("down")), content);

    service.chunked_downloads = false;
    // Half of the 100000 bytes arrive before the connection ends, so a target written directly
    // would lose its old content.
    service.cut_downloads_after = 50000;
    // Each cut is tried again after the back-off; no time passes for it here.
    provider->request_retry().set_sleep([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
    const QString target = local("keep", "precious");
    const auto cut = run_task(provider->download_file("/Marivelt/big", target));
    EXPECT_FALSE(cut.value);
    EXPECT_EQ(read(target), "precious");
    // The two files are "down" from the first download and "keep". Hidden files are listed as
    // well, so a temporary file with a dot name would be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary left
}

TEST_F(OneDriveProviderTest, AStalledDownloadGivesUpAndLeavesTheLocalFile) {
    auto provider = signed_in();
    service.folders.insert("/Marivelt");
    service.files.insert("/Marivelt/big", QByteArray(100000, 'x'));
    // After 30000 bytes nothing more comes. No error arrives from the other side, so only the
    // client's own timeout, which runs while no data moves, can end the wait.
    service.stall_downloads_after = 30000;
    provider->http_client().setTransferTimeout(200);  // instead of the minute a user waits
    const QString target = local("keep", "precious");
    const auto stalled = run_task(provider->download_file("/Marivelt/big", target));
    EXPECT_FALSE(stalled.value);
    EXPECT_NE(stalled.error, "");
    EXPECT_EQ(read(target), "precious");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
}

// Downloads are written as they arrive: only the body of the answer that counts may land.
TEST_F(OneDriveProviderTest, ADownloadWritesOnlyTheBodyOfTheAnswerThatCounts) {
    auto provider = signed_in();
    service.folders.insert("/Marivelt");
    service.files.insert("/Marivelt/key", "the content");
    service.files.insert("/Marivelt/empty", "");

    service.unauthorized_answers = 1;  // the 401's own body must not reach the file
    // The target already holds "old", so the download also has to replace existing content.
    ASSERT_EQ(run_task(provider->download_file("/Marivelt/key", local("down", "old"))).error, "");
    EXPECT_EQ(read(local("down")), "the content");

    ASSERT_EQ(run_task(provider->download_file("/Marivelt/empty", local("down"))).error, "");
    // "down" still holds the content from the step above. An empty body must count as a complete
    // download and leave an empty file, not be taken for "nothing arrived".
    EXPECT_TRUE(QFile::exists(local("down")));
    EXPECT_EQ(read(local("down")), "");

    const auto unwritable = run_task(provider->download_file("/Marivelt/key", dir.filePath("no/such/dir/file")));
    // A local path that can't be opened gets its own message, so it can be told from a failure of
    // the service.
    EXPECT_TRUE(unwritable.error.startsWith("Cannot write")) << unwritable.error.toStdString();
}

TEST_F(OneDriveProviderTest, GraphGoesThroughTheProxyAndSignInDirect) {
    test::HttpTestProxy proxy;
    auto provider = signed_in(proxy.url());
    service.folders.insert("/Marivelt");
    ASSERT_EQ(run_task(provider->upload_file(local("up", "via proxy"), "/Marivelt/vault.key")).error, "");
    EXPECT_EQ(service.files.value("/Marivelt/vault.key"), "via proxy");
    for (const test::HttpTestRequest& request : service.server().requests()) {
        // The comparison works both ways: Graph paths must have come through the proxy in absolute
        // form, and sign-in paths must not.
        EXPECT_EQ(request.absolute_form, request.path.startsWith("/v1.0/")) << request.path.toStdString();
    }
    ASSERT_FALSE(proxy.request_lines().isEmpty());
    // The first line the proxy saw is the upload, so nothing from the sign-in before it went that
    // way.
    EXPECT_TRUE(proxy.request_lines().front().startsWith("PUT http://127.0.0.1:"));
}

TEST_F(OneDriveProviderTest, AProxyGetsThePasswordFromItsAddressAndAWrongOneFailsTheRequest) {
    test::HttpTestProxy proxy;
    proxy.require_credentials("sync user", "p@ss:word");
    const QString address = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    // Space, @ and colon are percent-encoded because a raw @ or colon would split the address in
    // the wrong place. They have to be decoded before they go to the proxy, which compares with
    // "sync user" and "p@ss:word".
    auto provider = signed_in("http://sync%20user:p%40ss%3Aword@" + address);
    service.folders.insert("/Marivelt");
    ASSERT_EQ(run_task(provider->upload_file(local("up", "via proxy"), "/Marivelt/vault.key")).error, "");
    ASSERT_EQ(run_task(provider->download_file("/Marivelt/vault.key", local("down"))).error, "");
    EXPECT_EQ(read(local("down")), "via proxy");
    EXPECT_GE(proxy.authorized(), 1);
    for (const test::HttpTestRequest& request : service.server().requests()) {
        EXPECT_EQ(request.absolute_form, request.path.startsWith("/v1.0/")) << request.path.toStdString();
    }

    // Signing in works even with the wrong password because it bypasses the proxy; the upload is
    // the first request to be refused.
    auto refused = signed_in("http://sync%20user:wrong@" + address);
    const int authorized = proxy.authorized();
    const auto upload = run_task(refused->upload_file(local("other", "never sent"), "/Marivelt/other.key"));
    EXPECT_FALSE(upload.value);
    EXPECT_NE(upload.error, "");
    EXPECT_FALSE(service.files.contains("/Marivelt/other.key"));
    EXPECT_GE(proxy.refusals(), 1);
    // Compared with the count taken after the good provider was done, so none of the refused
    // provider's requests got through.
    EXPECT_EQ(proxy.authorized(), authorized);
}

}  // namespace
}  // namespace marivelt
