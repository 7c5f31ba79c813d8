/*
 * Builds each cloud provider with its service addresses on the fake and takes it through its own
 * sign-in. Dropbox and Google Drive exchange a code in one step, while OneDrive starts a device
 * flow and then completes it. A failed sign-in is recorded as a test failure, but the provider is
 * returned all the same.
 */
#include "support/signed_in_providers.h"

#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <chrono>

namespace marivelt::testing {

std::unique_ptr<DropboxProvider> signed_in_dropbox(test::FakeCloudService& service) {
    // The same base serves Dropbox and Google Drive; their paths below it differ.
    const QString base = service.google_base();
    auto provider =
        std::make_unique<DropboxProvider>("app-key", "http://localhost:8765/callback", std::nullopt,
                                          DropboxEndpoints{base + "/authorize", base + "/dropbox-api/oauth2/token",
                                                           base + "/dropbox-api/2", base + "/dropbox-content/2"});
    const auto done = run_task(provider->authenticate("good-code"));
    // Compared with an optional holding true, so both a missing value and a false one fail.
    EXPECT_EQ(done.value, std::optional<bool>(true)) << done.error.toStdString();
    return provider;
}

std::unique_ptr<GoogleDriveProvider> signed_in_google_drive(test::FakeCloudService& service) {
    const QString base = service.google_base();
    auto provider = std::make_unique<GoogleDriveProvider>(
        "google-client", "", "http://localhost:8765/callback", std::nullopt,
        GoogleDriveEndpoints{base + "/auth", base + "/google/token", base + "/drive/v3", base + "/upload/drive/v3",
                             "https://www.googleapis.com/auth/drive.file"});
    const auto done = run_task(provider->authenticate("good-code"));
    EXPECT_EQ(done.value, std::optional<bool>(true)) << done.error.toStdString();
    return provider;
}

std::unique_ptr<OneDriveProvider> signed_in_onedrive(test::FakeCloudService& service) {
    auto provider = std::make_unique<OneDriveProvider>("client-1", std::nullopt,
                                                       OneDriveEndpoints{service.graph_base(), service.authority()});
    auto flow = run_task(provider->initiate_device_flow());
    EXPECT_TRUE(flow.value) << flow.error.toStdString();
    // EXPECT_TRUE does not end the function, so this return keeps the empty value from being
    // dereferenced below.
    if (!flow.value) return provider;
    // Shortens the pause between polls, so the test does not wait for the interval the flow came
    // with.
    flow.value->interval = std::chrono::milliseconds(1);
    const auto done = run_task(provider->complete_device_flow(*flow.value));
    EXPECT_TRUE(done.value) << done.error.toStdString();
    return provider;
}

}  // namespace marivelt::testing
