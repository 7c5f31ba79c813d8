/*
 * Runs a Google Drive provider through a code exchange and a token renewal against a fake service,
 * then reads the recorded form bodies to see whether they carry the client secret. A second test
 * pins the default callback port and the redirect address built from it.
 */
#include "core/sync/providers/google_drive_provider.h"
#include "core/sync/signin/provider_settings.h"
#include "support/fake_cloud_service.h"
#include "support/task_runner.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

TEST(GoogleDriveClientSecret, TheTokenRequestsCarryTheSecretOnlyWhenTheBuildSetsOne) {
    for (const QString& secret : {QString(), QStringLiteral("s3cret/+=")}) {
        test::FakeCloudService service;
        const QString base = service.google_base();
        GoogleDriveProvider provider(
            "google-client", secret, "http://localhost:8765/callback", std::nullopt,
            GoogleDriveEndpoints{base + "/auth", base + "/google/token", base + "/drive/v3", base + "/upload/drive/v3",
                                 "https://www.googleapis.com/auth/drive.file"});
        ASSERT_EQ(run_task(provider.authenticate("good-code")).value, std::optional<bool>(true));
        ASSERT_EQ(run_task(provider.refresh_token()).value, std::optional<bool>(true));
        int token_requests = 0;
        for (const auto& request : service.server().requests()) {
            if (request.path != "/google/token") continue;
            ++token_requests;
            // QUrlQuery leaves a plus alone, while form encoding uses it for a space, hence the
            // replace. A plus in the secret itself survives only if it was sent as %2B, so a raw
            // s3cret/+= would compare unequal.
            const QUrlQuery form(QString::fromUtf8(request.body).replace('+', ' '));
            EXPECT_EQ(form.hasQueryItem("client_secret"), !secret.isEmpty()) << request.body.toStdString();
            if (!secret.isEmpty()) {
                EXPECT_EQ(form.queryItemValue("client_secret", QUrl::FullyDecoded), secret);
            }
            EXPECT_FALSE(request.body.contains("client_secret=&")) << request.body.toStdString();
            EXPECT_FALSE(request.body.endsWith("client_secret=")) << request.body.toStdString();
        }
        // One request comes from authenticate and one from refresh_token. Without this count the
        // loop would also pass if no request matched.
        EXPECT_EQ(token_requests, 2);
    }
}

TEST(ProviderSettingsTest, TheRedirectListensOnTheBuildsCallbackPort) {
    const ProviderSettings settings;
    EXPECT_EQ(settings.callback_port, 8765);
    EXPECT_EQ(settings.redirect_uri(), "http://localhost:8765/callback");
}

}  // namespace
}  // namespace marivelt::testing
