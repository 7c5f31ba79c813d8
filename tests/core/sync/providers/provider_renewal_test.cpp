#include "support/fake_cloud_service.h"
#include "support/local_files.h"
#include "support/signed_in_providers.h"
#include "support/task_runner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace marivelt {
namespace {

using testing::run_task;

// Look-ups sent side by side, as a sync run's payloads send them; how many found the file.
QCoro::Task<int> look_ups_side_by_side(AbstractCloudProvider& provider, const QString& remote, int count) {
    std::vector<QCoro::Task<std::optional<RemoteFileInfo>>> look_ups;
    for (int i = 0; i < count; ++i) look_ups.push_back(provider.get_file_info(remote));
    int found = 0;
    for (auto& look_up : look_ups) {
        const std::optional<RemoteFileInfo> info = co_await std::move(look_up);
        if (info) ++found;
    }
    co_return found;
}

struct Service {
    const char* name;
    std::function<std::unique_ptr<AbstractCloudProvider>(test::FakeCloudService&)> sign_in;
    // Makes the service refuse the access token the provider holds.
    std::function<void(test::FakeCloudService&)> retire_access;
};

// The identity platform rotates refresh tokens and takes each only once: a renewal per
// refused request would sign the user out.
TEST(ProviderRenewalTest, RequestsRefusedSideBySideShareOneRenewalAndAllSucceed) {
    const std::vector<Service> services = {
        {"Dropbox", [](auto& service) { return testing::signed_in_dropbox(service); },
         [](auto& service) { service.dropbox_access = "retired"; }},
        {"Google Drive", [](auto& service) { return testing::signed_in_google_drive(service); },
         [](auto& service) { service.google_access = "retired"; }},
        {"OneDrive", [](auto& service) { return testing::signed_in_onedrive(service); },
         [](auto& service) { service.access_token = "retired"; }},
    };
    for (const Service& case_ : services) {
        SCOPED_TRACE(case_.name);
        test::FakeCloudService service;
        QTemporaryDir dir;
        std::unique_ptr<AbstractCloudProvider> provider = case_.sign_in(service);
        ASSERT_TRUE(provider->is_authenticated());
        const QString local = dir.filePath("payload");
        test::write_local(local, "content");
        ASSERT_EQ(run_task(provider->create_folder("/Marivelt")).error, "");
        ASSERT_EQ(run_task(provider->upload_file(local, "/Marivelt/payload.json")).error, "");

        case_.retire_access(service);
        const int renewals = service.renewals;
        const auto found = run_task(look_ups_side_by_side(*provider, "/Marivelt/payload.json", 4));
        EXPECT_EQ(found.value, std::optional<int>(4)) << found.error.toStdString();
        EXPECT_EQ(service.renewals, renewals + 1);
        EXPECT_TRUE(provider->is_authenticated());
        // The renewed pair serves the next request without another renewal.
        EXPECT_EQ(run_task(look_ups_side_by_side(*provider, "/Marivelt/payload.json", 1)).value, std::optional<int>(1));
        EXPECT_EQ(service.renewals, renewals + 1);
    }
}

}  // namespace
}  // namespace marivelt
