/*
 * Checks how a sync run decides whether it is online before it touches the cloud. The run sends a
 * HEAD request to the provider's check URL: a 204 or 404 lets it go on, while a 503, a refused
 * connection or silence leaves a single "skipped offline" event. The last test calls
 * probe_connectivity() directly, to show that closing the provider ends a waiting probe and that
 * the same provider can probe again afterwards.
 */
#include "core/sync/engine/connectivity_probe.h"
#include "support/http_test_server.h"
#include "support/refusing_port.h"
#include "support/sync_harness.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

// One device whose runs probe through the real HTTP check.
struct ProbeTest : ::testing::Test {
    QTemporaryDir cloud;
    // The directory and the pool stand before device because its initializer uses both, and they
    // are destroyed after it.
    WorkerPool workers{2};
    SyncDevice device{cloud.path(), workers};

    void SetUp() override { device.engine->set_connectivity_probe({}); }

    void sync_against(const QString& url) {
        device.provider->set_connectivity_check_url(url);
        device.sync();
    }
};

TEST_F(ProbeTest, AnyAnswerBelow500IsOnline) {
    for (const int status : {204, 404}) {
        // A new server for each status, so the count of 1 and the front request belong to this
        // run.
        test::HttpTestServer server;
        server.route("HEAD", "/check", test::HttpTestResponse::text(status, ""));
        sync_against(server.url("/check").toString());
        EXPECT_EQ(device.events, QStringList({"started", "completed"})) << status;
        EXPECT_EQ(server.request_count("/check"), 1);
        EXPECT_EQ(server.requests().front().method, "HEAD");
    }
}

TEST_F(ProbeTest, ServerErrorsAndRefusedConnectionsAreOffline) {
    test::HttpTestServer server;
    server.route("HEAD", "/check", test::HttpTestResponse::text(503, ""));
    sync_against(server.url("/check").toString());
    EXPECT_EQ(device.events, QStringList({"skipped offline"}));
    EXPECT_FALSE(device.engine->is_running());

    test::RefusingPort closed;
    sync_against(QStringLiteral("http://127.0.0.1:%1/check").arg(closed.port()));
    // The list must hold the last run's events alone: kept over both runs it would have two
    // entries here.
    EXPECT_EQ(device.events, QStringList({"skipped offline"}));
    EXPECT_EQ(device.provider->calls(), QStringList());  // nothing reached the cloud
}

TEST_F(ProbeTest, ASilentServerIsOfflineAfterFiveSeconds) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> held;
    // The connection is accepted but never answered, so only the time-out can end the probe. The
    // server stays the parent of the sockets; the vector does not own them.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held.push_back(silent.nextPendingConnection()); });
    sync_against(QStringLiteral("http://127.0.0.1:%1/check").arg(silent.serverPort()));
    EXPECT_EQ(device.events, QStringList({"skipped offline"}));
    // Shows that the probe did connect, so the offline result does not come from a refusal.
    EXPECT_FALSE(held.empty());
}

TEST_F(ProbeTest, CloseAbortsAPendingProbeAndTheNextRequestMakesANewClient) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    device.provider->set_connectivity_check_url(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    // Starts as true, so the false expected below must have been written by the probe.
    bool online = true;
    bool done = false;
    // The captures live in this closure and not in the coroutine, so it must stay alive until the
    // task ends.
    auto probe = [&]() -> QCoro::Task<> {
        // A time-out far beyond the test's waits: only the close can end this probe.
        online = co_await probe_connectivity(*device.provider, std::chrono::hours(1));
        done = true;
    };
    auto task = probe();
    // The close has to come after the connection reached the server, or there would be no waiting
    // probe to abort.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 10000));
    EXPECT_EQ(finish(device.provider->close()), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_FALSE(online);
    EXPECT_EQ(finish(device.provider->close()), QString());  // a second close does nothing

    test::HttpTestServer server;
    server.route("HEAD", "/", test::HttpTestResponse::text(200, ""));
    device.provider->set_connectivity_check_url(server.url("/").toString());
    bool second = false;
    EXPECT_EQ(finish([&]() -> QCoro::Task<> { second = co_await probe_connectivity(*device.provider); }()), QString());
    EXPECT_TRUE(second);
}

}  // namespace
}  // namespace marivelt::testing
