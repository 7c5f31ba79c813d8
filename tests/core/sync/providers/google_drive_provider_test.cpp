/*
 * Checks the Google Drive provider against a fake service: sign-in, transfers by file name,
 * renewal after a 401, the bytes of an upload body and routing through a proxy, with the PKCE
 * helpers at the end. The fixture owns the service, a temporary directory and the list of tokens
 * the provider reported. Tests take a provider from signed_in, run each coroutine to its end with
 * run_task, and compare both its outcome and what the fake recorded.
 */
#include "core/sync/providers/google_drive_provider.h"

#include "core/sync/providers/pkce.h"
#include "support/fake_cloud_service.h"
#include "support/http_test_proxy.h"
#include "support/local_files.h"
#include "support/task_runner.h"
#include "utils/errors.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using testing::run_task;

struct GoogleDriveProviderTest : ::testing::Test {
    test::FakeCloudService service;
    QTemporaryDir dir;
    std::vector<ProviderTokens> reported;

    // The hook is in place before the sign-in, yet the 401 test finds a single report after one
    // renewal, so the sign-in itself isn't reported. The hook writes into the fixture, so the
    // provider must not outlive it.
    std::unique_ptr<GoogleDriveProvider> signed_in(std::optional<QString> proxy = std::nullopt) {
        const QString base = service.google_base();
        auto provider = std::make_unique<GoogleDriveProvider>(
            "google-client", "", "http://localhost:8765/callback", proxy,
            GoogleDriveEndpoints{base + "/auth", base + "/google/token", base + "/drive/v3", base + "/upload/drive/v3",
                                 "https://www.googleapis.com/auth/drive.file"});
        provider->set_tokens_changed_hook([this](const ProviderTokens& tokens) { reported.push_back(tokens); });
        const auto done = run_task(provider->authenticate("good-code"));
        EXPECT_EQ(done.value, std::optional<bool>(true)) << done.error.toStdString();
        return provider;
    }
    // Without content the array is null and only the path is built, so a download target can be
    // named without creating it. An empty but non-null array would still write a file.
    QString local(const QString& name, const QByteArray& content = {}) {
        const QString path = dir.filePath(name);
        if (!content.isNull()) test::write_local(path, content);
        return path;
    }
    QByteArray read(const QString& path) { return test::read_local(path); }
    // Counts over everything the service has recorded so far, so a test that repeats its steps has
    // to compare with a count taken beforehand.
    int requests(const QByteArray& method, const QByteArray& path) {
        int count = 0;
        for (const auto& request : service.server().requests())
            count += request.method == method && request.path == path;
        return count;
    }
};

TEST_F(GoogleDriveProviderTest, FilesLiveByNameInTheOneApplicationFolder) {
    // A quote and a backslash can end or bend a quoted search string, the characters #?%&+ have a
    // meaning in a URL, and the last name is not ASCII. Each must come back unchanged from upload,
    // look-up and listing.
    for (const QString& name :
         {QStringLiteral("vault.key"), QStringLiteral("it's a \\ #?%&+ name"), QString::fromUtf8("żółw.json")}) {
        SCOPED_TRACE(name.toStdString());
        auto provider = signed_in();
        const int folders_made = requests("POST", "/drive/v3/files");
        // The file is expected to be id2 in every pass, after the folder made first.
        const int patches = requests("PATCH", "/upload/drive/v3/files/id2");
        ASSERT_EQ(run_task(provider->create_folder("/ignored/too")).error, "");
        ASSERT_EQ(run_task(provider->create_folder("/Marivelt")).error, "");
        EXPECT_EQ(requests("POST", "/drive/v3/files"), folders_made + 1);  // one folder, then remembered

        ASSERT_EQ(run_task(provider->upload_file(local("up", "first"), "/Marivelt/" + name)).error, "");
        // The directory part of the path plays no role: /Other/ leads to the file uploaded under
        // /Marivelt/. That is why this upload is a PATCH and the drive holds two items, the folder
        // and one file.
        ASSERT_EQ(run_task(provider->upload_file(local("up", "second!"), "/Other/" + name)).error, "");
        EXPECT_EQ(requests("PATCH", "/upload/drive/v3/files/id2"), patches + 1);
        ASSERT_NE(service.drive_file(name), nullptr);
        EXPECT_EQ(service.drive_file(name)->content, "second!");
        EXPECT_EQ(service.drive_items.size(), 2);

        ASSERT_EQ(run_task(provider->download_file("/Marivelt/" + name, local("down"))).error, "");
        EXPECT_EQ(read(local("down")), "second!");
        const auto info = run_task(provider->get_file_info("/Marivelt/" + name));
        ASSERT_TRUE(info.value && *info.value) << info.error.toStdString();
        EXPECT_EQ((*info.value)->path, "/Marivelt/" + name);
        EXPECT_EQ((*info.value)->size, 7);  // sent as text
        EXPECT_EQ((*info.value)->hash, QCryptographicHash::hash("second!", QCryptographicHash::Md5).toHex());
        const auto listed = run_task(provider->list_files("/Marivelt"));
        ASSERT_TRUE(listed.value);
        ASSERT_EQ(listed.value->size(), 1);
        EXPECT_EQ(listed.value->front().path, "/Marivelt/" + name);
        // Items left over from this name would break the size checks of the next pass, which
        // expects one folder and one file.
        service.drive_items.clear();
        service.server().drop_connections();
    }
}

TEST_F(GoogleDriveProviderTest, AMissingNameIsNoneButABrokenLookUpRaises) {
    auto provider = signed_in();
    const QString target = local("keep", "precious");
    const auto none = run_task(provider->get_file_info("/Marivelt/none"));
    ASSERT_TRUE(none.value) << none.error.toStdString();
    // The outer optional says the task ended without raising, the inner one whether the file
    // exists. A missing name is therefore an answer here, while the download below raises
    // RemoteFileNotFound and must not touch the target.
    EXPECT_FALSE(none.value->has_value());
    const auto missing = run_task(provider->download_file("/Marivelt/none", target));
    ASSERT_TRUE(missing.raised);
    EXPECT_THROW(std::rethrow_exception(missing.raised), RemoteFileNotFound);
    EXPECT_EQ(read(target), "precious");

    // A failed look-up must stop the upload. Drive allows several files of one name, so taking the
    // failure for "not there yet" would add a second file.
    service.fail_lookups = true;
    const auto broken = run_task(provider->upload_file(local("up", "x"), "/Marivelt/vault.key"));
    EXPECT_TRUE(broken.error.contains("(500)")) << broken.error.toStdString();
    EXPECT_EQ(service.drive_items.size(), 1);  // no duplicate made
    EXPECT_FALSE(run_task(provider->get_file_info("/Marivelt/vault.key")).value);
}

TEST_F(GoogleDriveProviderTest, A401RenewsOnceRetriesOnceAndReportsTheNewToken) {
    auto provider = signed_in();
    // Making the folder first leaves the scripted 401 to the upload's own requests.
    ASSERT_EQ(run_task(provider->create_folder("/")).error, "");
    service.unauthorized_answers = 1;
    ASSERT_EQ(run_task(provider->upload_file(local("up", "x"), "/Marivelt/a")).error, "");
    EXPECT_EQ(service.renewals, 1);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].access, service.google_access);
    // The renewal replaces the access token only; the refresh token from the sign-in stays in use.
    EXPECT_EQ(provider->get_tokens()->refresh, "g-refresh-1");

    // The upload meets one 401, renews, retries and meets a second, which it raises. That uses two
    // of the three answers and leaves one, and the renewals go from 1 to 2, not further.
    service.unauthorized_answers = 3;
    EXPECT_TRUE(run_task(provider->upload_file(local("up", "x"), "/Marivelt/a")).error.contains("401"));
    EXPECT_EQ(service.renewals, 2);
    EXPECT_EQ(service.unauthorized_answers, 1);
}

TEST_F(GoogleDriveProviderTest, SignInAsksForOfflineAccessWithPkceAndSignOutForgets) {
    auto provider = signed_in();
    const QUrl url(provider->get_auth_url("st4te"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("access_type"), "offline");
    EXPECT_EQ(query.queryItemValue("prompt"), "consent");
    EXPECT_EQ(query.queryItemValue("state"), "st4te");
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    // A SHA-256 digest has 32 bytes, which make 43 characters of base64url without padding.
    EXPECT_EQ(query.queryItemValue("code_challenge").size(), 43);
    EXPECT_EQ(provider->get_tokens(), (ProviderTokens{"g-access-1", "g-refresh-1"}));

    const auto refused = run_task(provider->authenticate("bad-code"));
    // A refused code is reported as false, not raised as an error.
    EXPECT_EQ(refused.value, std::optional<bool>(false));
    run_task(provider->disconnect());
    EXPECT_FALSE(provider->is_authenticated());
    EXPECT_EQ(provider->get_tokens(), std::nullopt);
}

TEST_F(GoogleDriveProviderTest, TheMultipartBodyIsExact) {
    // The content goes in byte for byte, even where it holds the boundary as here, so the boundary
    // has to be chosen so that it doesn't occur in the content.
    const QByteArray body = GoogleDriveProvider::multipart_body("b0", "vault.key", "id1", "DATA\r\n--b0");
    EXPECT_EQ(body,
              "--b0\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n"
              "{\"name\": \"vault.key\", \"parents\": [\"id1\"]}\r\n"
              "--b0\r\nContent-Type: application/octet-stream\r\n\r\nDATA\r\n--b0\r\n--b0--");
}

TEST_F(GoogleDriveProviderTest, EveryRequestGoesThroughTheProxy) {
    test::HttpTestProxy proxy;
    auto provider = signed_in(proxy.url());
    ASSERT_EQ(run_task(provider->upload_file(local("up", "x"), "/Marivelt/a")).error, "");
    // A client that talks to an HTTP proxy puts the whole URL in the request line. The loop covers
    // the token request of the sign-in too.
    for (const auto& request : service.server().requests()) EXPECT_TRUE(request.absolute_form);
}

TEST(PkceTest, MatchesTheRfcExampleAndMakesFreshVerifiers) {
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const QString verifier = make_pkce_verifier();
    // RFC 7636 allows verifiers of 43 to 128 characters.
    EXPECT_EQ(verifier.size(), 86);
    EXPECT_NE(verifier, make_pkce_verifier());
    EXPECT_EQ(pkce_challenge(verifier).size(), 43);
}

}  // namespace
}  // namespace marivelt
