/*
 * Checks the OneDrive, Google Drive and Dropbox providers end to end against a fake service, first
 * under two syncing devices and then with answers that are wrong, slow or too large. make_provider
 * points a provider at the fake's addresses and sign_in takes it through its own kind of sign-in,
 * after which the providers are used through their common interface. The download tests upload a
 * file while the service behaves, then script the bad answer and check that the error is clear and
 * the existing local file is unchanged.
 */
#include "core/sync/providers/dropbox_provider.h"
#include "core/sync/providers/google_drive_provider.h"
#include "core/sync/providers/onedrive_provider.h"
#include "core/sync/providers/provider_http.h"
#include "core/sync/signin/sync_token_store.h"
#include "support/fake_cloud_service.h"
#include "support/sync_harness.h"
#include "support/task_runner.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace marivelt::testing {
namespace {

using namespace std::chrono_literals;

// A fresh, signed-out provider of the kind on the fake service.
std::shared_ptr<AbstractCloudProvider> make_provider(const QString& name, test::FakeCloudService& service) {
    // The Google and Dropbox endpoints are paths below this one base, so a single fake server can
    // tell the services apart by path.
    const QString base = service.google_base();
    if (name == "OneDrive") {
        return std::make_shared<OneDriveProvider>("client-1", std::nullopt,
                                                  OneDriveEndpoints{service.graph_base(), service.authority()});
    }
    if (name == "Google Drive") {
        // The last entry is an OAuth scope, which Google writes in the form of a web address. It
        // names a permission and is not fetched, so it does not point at the fake.
        return std::make_shared<GoogleDriveProvider>(
            "google-client", "", "http://localhost:8765/callback", std::nullopt,
            GoogleDriveEndpoints{base + "/auth", base + "/google/token", base + "/drive/v3", base + "/upload/drive/v3",
                                 "https://www.googleapis.com/auth/drive.file"});
    }
    return std::make_shared<DropboxProvider>("app-key", "http://localhost:8765/callback", std::nullopt,
                                             DropboxEndpoints{base + "/authorize", base + "/dropbox-api/oauth2/token",
                                                              base + "/dropbox-api/2", base + "/dropbox-content/2"});
}

// OneDrive signs in by polling with a device code, the other two by exchanging an authorization
// code. The flow is filled in by hand, and its interval of 1 ms keeps the polling from slowing the
// tests. GoogleTest's ASSERT macros need a function that returns void, and a failing one leaves
// only this helper.
void sign_in(AbstractCloudProvider& provider) {
    if (auto* onedrive = dynamic_cast<OneDriveProvider*>(&provider)) {
        OneDriveDeviceFlow flow;
        flow.device_code = "device-1";
        flow.interval = 1ms;
        const auto done = run_task(onedrive->complete_device_flow(flow));
        ASSERT_TRUE(done.value) << done.error.toStdString();
    } else {
        const auto done = run_task(provider.authenticate("good-code"));
        // Comparing with an optional that holds true rejects both a call that failed and one that
        // answered false.
        ASSERT_EQ(done.value, std::optional<bool>(true)) << done.error.toStdString();
    }
}

class ProviderSyncTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ProviderSyncTest, TwoDevicesSyncAndARestartFromTheStoredPairNeedsNoSignIn) {
    const QString name = GetParam();
    test::FakeCloudService service;
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;
    a.credentials->set_master_password("correct horse");
    // Device B has no master password of its own at the start. It unlocks when the first sync
    // brings the vault key from A, which is why its expected events have `vault_key_changed`
    // between start and completion.
    QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed, [&] { b.credentials->unlock("correct horse"); });

    auto first = make_provider(name, service);
    sign_in(*first);
    a.engine->set_provider(first);
    SyncTokenStore store_a(*a.database, *a.credentials);
    // This callback is the only thing in the test that writes to `store_a`, so the pair loaded
    // later shows that the engine reported the tokens. It holds references to the store and the
    // name, so both must outlive its use.
    a.engine->set_token_save_callback(
        [&](const QString& access, const QString& refresh) { store_a.save_tokens(name, access, refresh); });

    auto second = make_provider(name, service);
    sign_in(*second);
    b.engine->set_provider(second);

    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    b.sync();
    EXPECT_EQ(b.events, QStringList({"started", "vault_key_changed", "completed"}));
    EXPECT_EQ(b.tag_color("tag-1"), "#ff0000");

    // A restart of device A: the provider comes back from the stored pair alone.
    const std::optional<ProviderTokens> stored = store_a.load_tokens(name);
    ASSERT_TRUE(stored);
    // There is no sign_in for this provider: the stored pair alone has to authenticate it.
    auto restored = make_provider(name, service);
    restored->set_tokens(stored->access, stored->refresh);
    ASSERT_TRUE(restored->is_authenticated());
    a.engine->set_provider(restored);
    // The change now travels the other way. B must sync first to upload the tag, and A can only
    // receive it through the restored provider.
    b.add_tag("tag-2", "dev", "#00ff00", "2024-05-02 10:00:00");
    b.sync();
    a.sync();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    EXPECT_EQ(a.tag_color("tag-2"), "#00ff00");
}

TEST_P(ProviderSyncTest, ADownloadWhoseBodyDiffersFromItsContentLengthFailsAndLeavesTheLocalFile) {
    test::FakeCloudService service;
    auto provider = make_provider(GetParam(), service);
    sign_in(*provider);
    QTemporaryDir dir;
    const QString source = dir.filePath("source.bin");
    const QString target = dir.filePath("target.bin");
    const QByteArray content(20000, 'c');
    for (const auto& [path, bytes] : {std::pair{source, content}, std::pair{target, QByteArray("as it was")}}) {
        QFile file(path);
        // Each QFile is closed when its pass of the loop ends, which flushes the bytes before the
        // provider reads the source.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value);
    const auto uploaded = run_task(provider->upload_file(source, "/Marivelt/data.bin"));
    ASSERT_TRUE(uploaded.value) << uploaded.error.toStdString();
    // With 20000 bytes stored, the service announces 20100, 19900 and 1. The first makes the body
    // look cut short, the other two make it run past its announced end, and each has to count as a
    // failure.
    for (const qint64 announced : {qint64(content.size() + 100), qint64(content.size() - 100), qint64(1)}) {
        service.announced_download_length = announced;
        const auto downloaded = run_task(provider->download_file("/Marivelt/data.bin", target));
        EXPECT_FALSE(downloaded.value) << announced;
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "as it was") << announced;
    }
    // With the true length the same download succeeds and replaces the target, so the failures
    // above came from the length and not from the setup.
    service.announced_download_length = content.size();
    const auto whole = run_task(provider->download_file("/Marivelt/data.bin", target));
    EXPECT_TRUE(whole.value) << whole.error.toStdString();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
}

TEST_P(ProviderSyncTest, AHostileDownloadIsGivenUpWithAClearErrorAndLeavesTheLocalFile) {
    struct Case {
        const char* what;
        std::function<void(test::FakeCloudService&, AbstractCloudProvider&)> script;
        const char* error;
    };
    const Case cases[] = {
        {"a server that drips a byte at a time",
         [](test::FakeCloudService& service, AbstractCloudProvider& provider) {
             // Twenty bytes at one per 200 ms need about 4 s, well past the deadline of 1 s. Data
             // keeps arriving all the while, so a limit on silence alone would not end this
             // transfer; the deadline has to cover the whole of it.
             service.drip_every_ms = 200;
             provider.set_transfer_deadline(1000);
         },
         "did not finish in time"},
        {"a body past the size limit",
         [](test::FakeCloudService& service, AbstractCloudProvider&) {
             // One byte past the limit is the smallest body that must be turned down.
             service.generated_download_size = CLOUD_FILE_LIMIT + 1;
         },
         "larger than 64 MiB"},
        {"an error answer with an endless body",
         [](test::FakeCloudService& service, AbstractCloudProvider&) {
             service.error_status = 500;
             // A body of 1 GiB behind an error status. The status has to reach the message without
             // the whole body being read into it, which the check on the error's length below
             // confirms.
             service.error_body_size = qint64(1) << 30;
         },
         "500"},
    };
    for (const Case& c : cases) {
        test::FakeCloudService service;
        auto provider = make_provider(GetParam(), service);
        sign_in(*provider);
        QTemporaryDir dir;
        const QString source = dir.filePath("source.bin");
        const QString target = dir.filePath("target.bin");
        for (const auto& [path, bytes] :
             {std::pair{source, QByteArray(20, 'c')}, std::pair{target, QByteArray("as it was")}}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value);
        const auto uploaded = run_task(provider->upload_file(source, "/Marivelt/data.bin"));
        ASSERT_TRUE(uploaded.value) << uploaded.error.toStdString();
        // The script runs only after the upload, so the setup meets a normal service. Its settings
        // stay on the service and the provider, hence a new pair for each case.
        c.script(service, *provider);
        // Waits are real here because no sleep is replaced, so the time limit leaves room for the
        // retries that a 500 brings.
        const auto downloaded = run_task(provider->download_file("/Marivelt/data.bin", target), 60000);
        EXPECT_FALSE(downloaded.value) << c.what;
        EXPECT_TRUE(downloaded.error.contains(c.error)) << c.what << ": " << downloaded.error.toStdString();
        EXPECT_LE(downloaded.error.size(), 2 * ERROR_BODY_LIMIT) << c.what;
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "as it was") << c.what;
    }
}

TEST_P(ProviderSyncTest, ALookUpAnswerPastTheSizeLimitIsGivenUpWithAClearError) {
    test::FakeCloudService service;
    auto provider = make_provider(GetParam(), service);
    sign_in(*provider);
    QTemporaryDir dir;
    const QString source = dir.filePath("source.bin");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("content");
    // The file object lives until the end of the test, so it is closed by hand to flush the
    // content before the upload reads it.
    file.close();
    ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value);
    ASSERT_TRUE(run_task(provider->upload_file(source, "/Marivelt/data.bin")).value);
    // The size limit has to hold for the answers to look-ups as well as for file content, so this
    // enlarges only the answer and leaves the stored file small.
    service.lookup_answer_size = CLOUD_FILE_LIMIT + 1;
    const auto looked_up = run_task(provider->get_file_info("/Marivelt/data.bin"), 60000);
    EXPECT_FALSE(looked_up.value) << looked_up.error.toStdString();
    EXPECT_TRUE(looked_up.error.contains("larger than 64 MiB")) << looked_up.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderSyncTest, ::testing::Values("OneDrive", "Google Drive", "Dropbox"),
                         [](const auto& info) {
                             // The first three letters are enough to pick out Google Drive, whose
                             // space GoogleTest does not allow in a test name.
                             return std::string(info.param).substr(0, 3) == "Goo" ? std::string("GoogleDrive")
                                                                                  : std::string(info.param);
                         });

}  // namespace
}  // namespace marivelt::testing
