/*
 * Drives the Dropbox provider against a fake service, from sign-in through file transfer,
 * look-ups, token renewal and sign-out. The fixture builds a provider that is already signed in,
 * and the tests then compare what the provider returns with what the fake stored, counted or
 * recorded. The fake and the temporary folder live for one test, so a test that signs in
 * repeatedly shares their state between its rounds.
 */
#include "core/sync/providers/dropbox_provider.h"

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

struct DropboxProviderTest : ::testing::Test {
    test::FakeCloudService service;
    QTemporaryDir dir;
    std::vector<ProviderTokens> reported;

    // The hook is in place before sign-in, yet the renewal test finds a single report after one
    // renewal, so signing in must not itself add to the reported list. A failed sign-in is
    // recorded here, but the provider is still returned.
    std::unique_ptr<DropboxProvider> signed_in(std::optional<QString> proxy = std::nullopt) {
        const QString base = service.google_base();
        auto provider =
            std::make_unique<DropboxProvider>("app-key", "http://localhost:8765/callback", proxy,
                                              DropboxEndpoints{base + "/authorize", base + "/dropbox-api/oauth2/token",
                                                               base + "/dropbox-api/2", base + "/dropbox-content/2"});
        provider->set_tokens_changed_hook([this](const ProviderTokens& tokens) { reported.push_back(tokens); });
        const auto done = run_task(provider->authenticate("good-code"));
        EXPECT_EQ(done.value, std::optional<bool>(true)) << done.error.toStdString();
        return provider;
    }
    // The default content is a null QByteArray, so calling this with a name alone gives the path
    // and leaves the disk untouched. With content, the file is written first.
    QString local(const QString& name, const QByteArray& content = {}) {
        const QString path = dir.filePath(name);
        if (!content.isNull()) test::write_local(path, content);
        return path;
    }
    QByteArray read(const QString& path) { return test::read_local(path); }
};

TEST_F(DropboxProviderTest, FilesTravelBothWaysByTheirWholePath) {
    for (const QString& folder : {QStringLiteral("/Marivelt"), QStringLiteral("/a #b?c%d"),
                                  QString::fromUtf8("/Zażółć gęślą"), QStringLiteral("/")}) {
        SCOPED_TRACE(folder.toStdString());
        auto provider = signed_in();
        ASSERT_EQ(run_task(provider->create_folder(folder)).error, "");
        ASSERT_EQ(run_task(provider->create_folder(folder)).error, "");  // exists: still fine
        // For the root folder this is "/vault.key", while the first upload below passes
        // "//vault.key". Both must reach the same entry, or the fake would hold two files instead
        // of one.
        const QString remote = (folder == "/" ? QString() : folder) + "/vault.key";
        ASSERT_EQ(run_task(provider->upload_file(local("up", "first"), folder + "/vault.key")).error, "");
        ASSERT_EQ(run_task(provider->upload_file(local("up", "second!"), remote)).error, "");
        EXPECT_EQ(service.files.value(remote), "second!");
        EXPECT_EQ(service.files.size(), 1);
        // The Latin-1 and UTF-8 bytes agree only when each character is ASCII, so the folder with
        // Polish letters must have been escaped before it was sent.
        for (const QString& arg : service.dropbox_args)
            EXPECT_TRUE(arg.toLatin1() == arg.toUtf8()) << arg.toStdString();

        ASSERT_EQ(run_task(provider->download_file(remote, local("down"))).error, "");
        EXPECT_EQ(read(local("down")), "second!");
        const auto info = run_task(provider->get_file_info(remote));
        ASSERT_TRUE(info.value && *info.value) << info.error.toStdString();
        EXPECT_EQ((*info.value)->path, remote);
        EXPECT_EQ((*info.value)->size, 7);
        // SHA-256 of the one block's SHA-256.
        EXPECT_EQ((*info.value)->hash, "91b23535f541400db31dd2d0066a350f2d3d6622343fa6235b21da0dc28b0950");
        EXPECT_EQ((*info.value)->modified, QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC));

        // A folder beside the file, which the listing has to leave out.
        service.folders.insert(remote + "-dir");
        const auto listed = run_task(provider->list_files(folder));
        ASSERT_TRUE(listed.value);
        ASSERT_EQ(listed.value->size(), 1);  // no folders, no deleted entries
        EXPECT_EQ(listed.value->front().path, remote);
        // The fake outlives the round, so leftovers would break the next round's count of one
        // file. Only the root folder is kept.
        service.files.clear();
        service.folders = {"/"};
        service.dropbox_args.clear();
    }
}

TEST_F(DropboxProviderTest, AMissingFileIsNoneButABrokenLookUpRaises) {
    auto provider = signed_in();
    const QString target = local("keep", "precious");
    // Two layers: the outer value says that the call finished, the inner one whether the file
    // exists. A missing file is an empty inner value and not an error.
    const auto none = run_task(provider->get_file_info("/Marivelt/none"));
    ASSERT_TRUE(none.value) << none.error.toStdString();
    EXPECT_FALSE(none.value->has_value());
    const auto missing = run_task(provider->download_file("/Marivelt/none", target));
    ASSERT_TRUE(missing.raised);
    EXPECT_THROW(std::rethrow_exception(missing.raised), RemoteFileNotFound);
    EXPECT_EQ(read(target), "precious");
    // Same path as before, but now the service itself fails, and that must not pass for a missing
    // file.
    service.fail_lookups = true;
    EXPECT_TRUE(run_task(provider->get_file_info("/Marivelt/none")).error.contains("(500)"));
}

TEST_F(DropboxProviderTest, A401RenewsOnceRetriesOnceAndReportsTheNewToken) {
    auto provider = signed_in();
    // The first try gets the single 401, the token is renewed and the second try succeeds.
    service.unauthorized_answers = 1;
    ASSERT_EQ(run_task(provider->upload_file(local("up", "x"), "/Marivelt/a")).error, "");
    EXPECT_EQ(service.renewals, 1);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], (ProviderTokens{service.dropbox_access, "d-refresh-1"}));

    // The try and its one retry use up two of the three refusals, so one is left over. Only one
    // more renewal happens in between, taking the total from 1 to 2.
    service.unauthorized_answers = 3;
    EXPECT_TRUE(run_task(provider->upload_file(local("up", "x"), "/Marivelt/a")).error.startsWith("Upload failed: "));
    EXPECT_EQ(service.renewals, 2);
    EXPECT_EQ(service.unauthorized_answers, 1);
}

TEST_F(DropboxProviderTest, SignInUsesPkceAndSignOutRevokes) {
    auto provider = signed_in();
    const QUrlQuery query(QUrl(provider->get_auth_url("st4te")));
    // The challenge in the link must come from the verifier the provider still holds, because the
    // code exchange has to present that same verifier.
    EXPECT_EQ(query.queryItemValue("code_challenge"), pkce_challenge(provider->code_verifier()));
    EXPECT_EQ(query.queryItemValue("token_access_type"), "offline");
    EXPECT_EQ(query.queryItemValue("state"), "st4te");
    EXPECT_EQ(provider->code_verifier().size(), 86);

    run_task(provider->disconnect());
    EXPECT_EQ(service.revocations, 1);
    EXPECT_FALSE(provider->is_authenticated());
    EXPECT_EQ(provider->get_tokens(), std::nullopt);
}

TEST_F(DropboxProviderTest, CloseTwiceThenARequestMakesANewClient) {
    auto provider = signed_in();
    run_task(provider->close());
    run_task(provider->close());
    // The upload works without another authenticate call, so closing drops the connection but
    // keeps the tokens.
    ASSERT_EQ(run_task(provider->upload_file(local("up", "after close"), "/Marivelt/a")).error, "");
    EXPECT_EQ(service.files.value("/Marivelt/a"), "after close");
}

TEST_F(DropboxProviderTest, EveryRequestGoesThroughTheProxy) {
    test::HttpTestProxy proxy;
    auto provider = signed_in(proxy.url());
    ASSERT_EQ(run_task(provider->upload_file(local("up", "x"), "/Marivelt/a")).error, "");
    // A client talking to an HTTP proxy puts the full URL in its request line, while a direct
    // request carries just the path. The proxy is given at construction, so the sign-in request is
    // checked too.
    for (const auto& request : service.server().requests()) EXPECT_TRUE(request.absolute_form);
}

TEST_F(DropboxProviderTest, ADownloadAndASignOutPostNoBodyAndSaySo) {
    auto provider = signed_in();
    // Placed straight into the fake, so no upload request is involved.
    service.files.insert("/Marivelt/big", QByteArray(3 * 1024 * 1024, 'x'));
    ASSERT_EQ(run_task(provider->download_file("/Marivelt/big", local("down"))).error, "");
    EXPECT_EQ(read(local("down")).size(), 3 * 1024 * 1024);
    run_task(provider->disconnect());
    int seen = 0;
    for (const auto& request : service.server().requests()) {
        if (request.path != "/dropbox-content/2/files/download" && request.path != "/dropbox-api/2/auth/token/revoke")
            continue;
        ++seen;
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("content-length"), "0");
        EXPECT_TRUE(request.body.isEmpty());
    }
    // Without this count the loop would also pass if neither request had been made.
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace marivelt
