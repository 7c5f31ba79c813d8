#include "app/application_controller.h"
#include "app/config.h"
#include "app/controller_test_support.h"
#include "core/database.h"
#include "core/sync/sync_engine.h"
#include "support/folder_cloud_provider.h"
#include "support/sync_harness.h"
#include "utils/worker_pool.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

TEST(SyncWiring, TheEngineTakesTheConfiguredStrategyAndFolder) {
    struct Case {
        const char* setting;
        ConflictStrategy strategy;
    };
    const Case cases[] = {{"keep_remote", ConflictStrategy::KEEP_REMOTE},
                          {"keep_local", ConflictStrategy::KEEP_LOCAL},
                          {"newest please", ConflictStrategy::LAST_WRITE_WINS}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ConfigManager config(dir.path());
        config.set("sync.conflict_strategy", c.setting);
        config.set("sync.cloud_folder", "/Elsewhere");
        WorkerPool workers;
        ApplicationController controller(config, workers, [](CredentialStore&) { return false; });
        test::start_core_services(controller);
        EXPECT_EQ(controller.sync_engine().conflict_resolver().strategy(), c.strategy) << c.setting;
        EXPECT_EQ(controller.sync_engine().cloud_folder(), "/Elsewhere");
        EXPECT_FALSE(controller.sync_engine().provider());
        EXPECT_FALSE(controller.sync_engine().auto_sync_active());
    }
}

TEST(SyncWiring, TheSummaryNamesOnlyTheCountsThatMoved) {
    EXPECT_EQ(ApplicationController::sync_summary({}), "");
    EXPECT_EQ(ApplicationController::sync_summary({1, 0, 0, 2}), "Sync: +1 added, ↑2 pushed");
    EXPECT_EQ(ApplicationController::sync_summary({3, 4, 5, 6}), "Sync: +3 added, ~4 updated, -5 deleted, ↑6 pushed");
}

TEST(SyncWiring, APulledSettingsFileReachesTheRunningConfiguration) {
    test::StartedController started;
    started.controller.build_main_window();
    QFile file(started.config.config_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"sync": {"cloud_folder": "/FromTheCloud"}})");
    file.close();
    emit started.controller.sync_engine().config_pulled();
    EXPECT_EQ(started.config.get_string("sync.cloud_folder"), "/FromTheCloud");
}

TEST(SyncWiring, TheCleanUpShutsTheEngineBeforeTheDatabaseCloses) {
    test::StartedController started;
    started.controller.build_main_window();
    QTemporaryDir cloud;
    auto provider = std::make_shared<testing::FolderCloudProvider>(cloud.path());
    SyncEngine& engine = started.controller.sync_engine();
    engine.set_connectivity_probe([](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return true; });
    engine.set_provider(provider);
    const auto gate = provider->pause_at("create_folder", "/Marivelt");
    QSignalSpy errors(&engine, &SyncEngine::sync_error);
    QSignalSpy completed(&engine, &SyncEngine::sync_completed);
    bool run_done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await engine.sync();
        run_done = true;
    };
    auto task = run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 5000));
    EXPECT_EQ(testing::finish(started.controller.cleanup()), QString());
    EXPECT_FALSE(started.controller.database().is_open());
    gate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run_done; }, 5000));
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(completed.count(), 0);
    EXPECT_FALSE(started.controller.database().is_open());
}

}  // namespace
}  // namespace marivelt
