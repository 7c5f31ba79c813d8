#include "core/sync/providers/google_drive_provider.h"
#include "support/fake_cloud_service.h"
#include "support/local_files.h"
#include "support/signed_in_providers.h"
#include "support/sync_harness.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>

#include <exception>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

constexpr const char* FOLDER_TYPE = "application/vnd.google-apps.folder";

int folders(const test::FakeCloudService& service) {
    int count = 0;
    for (const auto& item : service.drive_items) count += item.mime_type == FOLDER_TYPE;
    return count;
}

QStringList names_in(const test::FakeCloudService& service, const QString& name) {
    QStringList found;
    for (const auto& item : service.drive_items)
        if (item.name == name && item.mime_type != FOLDER_TYPE) found << item.parent;
    return found;
}

// Both tasks run side by side on the one event loop. Both are awaited even when the
// first fails: the other would otherwise go on after the test, on freed providers.
QCoro::Task<> both(QCoro::Task<> first, QCoro::Task<> second) {
    std::exception_ptr failure;
    try {
        co_await std::move(first);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await std::move(second);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

struct GoogleDriveRaceTest : ::testing::Test {
    test::FakeCloudService service;
    QTemporaryDir dir;

    // Two devices of one account; the fake honours one access token at a time, so the
    // second takes the first one's pair instead of a sign-in that would retire it.
    std::pair<std::shared_ptr<GoogleDriveProvider>, std::shared_ptr<GoogleDriveProvider>> two_devices() {
        std::shared_ptr<GoogleDriveProvider> first = signed_in_google_drive(service);
        const QString base = service.google_base();
        auto second = std::make_shared<GoogleDriveProvider>(
            "google-client", "", "http://localhost:8765/callback", std::nullopt,
            GoogleDriveEndpoints{base + "/auth", base + "/google/token", base + "/drive/v3", base + "/upload/drive/v3",
                                 "https://www.googleapis.com/auth/drive.file"});
        const std::optional<ProviderTokens> tokens = first->get_tokens();
        EXPECT_TRUE(tokens);
        if (tokens) second->set_tokens(tokens->access, tokens->refresh);
        return {first, second};
    }

    // The providers release their network clients with deleteLater, and no loop runs
    // after the last test: freed here, while the fake still serves, each client stops its
    // network thread instead of leaving it to race the process's exit.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QString local(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        test::write_local(path, content);
        return path;
    }
};

TEST_F(GoogleDriveRaceTest, TwoDevicesThatMakeTheFolderAtOnceSettleOnTheOldestAndTheOtherGoes) {
    auto [first, second] = two_devices();
    // Neither sees the other's folder before making its own.
    service.drive_unlisted_creations = 2;
    ASSERT_TRUE(run_task(both(first->create_folder("/Marivelt"), second->create_folder("/Marivelt"))).value);
    EXPECT_EQ(folders(service), 1);
    EXPECT_EQ(service.drive_deletions, 1);

    ASSERT_TRUE(run_task(first->upload_file(local("a", "from first"), "/Marivelt/a.json")).value);
    ASSERT_TRUE(run_task(second->upload_file(local("b", "from second"), "/Marivelt/b.json")).value);
    ASSERT_EQ(names_in(service, "a.json").size(), 1);
    EXPECT_EQ(names_in(service, "a.json"), names_in(service, "b.json"));
    const auto read = run_task(second->download_file("/Marivelt/a.json", dir.filePath("got")));
    ASSERT_TRUE(read.value) << read.error.toStdString();
    EXPECT_EQ(test::read_local(dir.filePath("got")), "from first");
}

TEST_F(GoogleDriveRaceTest, TwoUploadsThatMakeTheSameNameAtOnceLeaveOneFileThatBothRead) {
    auto [first, second] = two_devices();
    ASSERT_TRUE(run_task(first->create_folder("/Marivelt")).value);
    ASSERT_TRUE(run_task(second->create_folder("/Marivelt")).value);
    service.drive_unlisted_creations = 2;
    const auto uploaded = run_task(both(first->upload_file(local("one", "one"), "/Marivelt/x.json"),
                                        second->upload_file(local("two", "two"), "/Marivelt/x.json")));
    ASSERT_TRUE(uploaded.value) << uploaded.error.toStdString();
    ASSERT_EQ(names_in(service, "x.json").size(), 1);
    const QByteArray content = service.drive_file("x.json")->content;
    EXPECT_TRUE(content == "one" || content == "two") << content.toStdString();
    for (GoogleDriveProvider* provider : {first.get(), second.get()}) {
        ASSERT_TRUE(run_task(provider->download_file("/Marivelt/x.json", dir.filePath("got"))).value);
        EXPECT_EQ(test::read_local(dir.filePath("got")), content);
    }
}

TEST_F(GoogleDriveRaceTest, TwoFirstRunsAtOnceConverge) {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;
    auto [on_a, on_b] = two_devices();
    a.engine->set_provider(on_a);
    b.engine->set_provider(on_b);
    a.add_tag("tag-a", "from a", "#ff0000", "2024-05-01 10:00:00");
    b.add_tag("tag-b", "from b", "#00ff00", "2024-05-01 10:00:00");
    // Neither device sees the other's folder before making its own.
    service.drive_unlisted_creations = 2;
    EXPECT_EQ(finish(both(a.engine->sync(), b.engine->sync())), "");
    EXPECT_EQ(folders(service), 1);

    a.sync();
    b.sync();
    a.sync();
    EXPECT_EQ(a.events.last(), "completed");
    EXPECT_EQ(b.events.last(), "completed");
    EXPECT_EQ(a.tag_color("tag-b"), "#00ff00");
    EXPECT_EQ(b.tag_color("tag-a"), "#ff0000");
    EXPECT_EQ(names_in(service, "sync_tags_v1.json").size(), 1);
}

}  // namespace
}  // namespace marivelt::testing
