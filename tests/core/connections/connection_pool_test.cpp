/*
 * Drives ConnectionPool with fake connections and checks what it reports through its signals and
 * queries. Ids are added under an optional host number; each add or effective remove reports a new
 * count, while a host is reported only when its first id arrives and its last one leaves. Spies
 * record both signals from construction on, so expected lists hold the whole history unless a test
 * clears them.
 */
#include "core/connections/connection_pool.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace marivelt {
namespace {

// Never touches a network: a test raises disconnected() by hand and reads how often close() was
// called.
class FakeConnection : public AbstractConnection {
public:
    // Completes without emitting connected(), so a test that needs that signal emits it itself.
    QCoro::Task<> connect() override { co_return; }
    void send(const QByteArray&) override {}
    void resize(int, int) override {}
    void close() override { ++close_calls; }
    bool is_connected() const override { return true; }
    QString protocol() const override { return "ssh"; }
    void report_disconnected() { Q_EMIT disconnected(); }
    int close_calls = 0;
};

// The pool is handed raw pointers while owned keeps the objects alive, even after their id is
// removed. Members are destroyed in reverse order, so the connections go before the spies and the
// pool.
struct PoolTest : ::testing::Test {
    ConnectionPool pool;
    QSignalSpy counts{&pool, &ConnectionPool::connection_count_changed};
    QSignalSpy hosts{&pool, &ConnectionPool::host_status_changed};
    std::vector<std::unique_ptr<FakeConnection>> owned;

    // The returned pointer stays valid as owned grows, because only the unique_ptr moves.
    FakeConnection* make() {
        owned.push_back(std::make_unique<FakeConnection>());
        return owned.back().get();
    }
    std::vector<std::pair<int, QString>> host_events() const {
        std::vector<std::pair<int, QString>> events;
        for (const auto& args : hosts) events.emplace_back(args[0].toInt(), args[1].toString());
        return events;
    }
    std::vector<int> count_events() const {
        std::vector<int> events;
        for (const auto& args : counts) events.push_back(args[0].toInt());
        return events;
    }
    // Runs the events posted so far; without it, a check that nothing changed could pass before a
    // queued reaction had run.
    static void deliver_queued() { QCoreApplication::processEvents(); }
};

using Events = std::vector<std::pair<int, QString>>;

TEST_F(PoolTest, TwoIdsOfOneHostSignalConnectedOnceAndDisconnectedAtTheLast) {
    pool.add("aaaaaaaa", make(), 7);
    pool.add("bbbbbbbb", make(), 7);
    EXPECT_EQ(host_events(), (Events{{7, "connected"}}));
    EXPECT_EQ(pool.connected_host_ids(), QSet<int>{7});
    pool.remove("aaaaaaaa");
    // The other id still holds host 7, so only the count has moved, from 2 to 1.
    EXPECT_EQ(host_events().size(), 1u);
    pool.remove("bbbbbbbb");
    EXPECT_EQ(host_events(), (Events{{7, "connected"}, {7, "disconnected"}}));
    EXPECT_TRUE(pool.connected_host_ids().isEmpty());
    EXPECT_EQ(count_events(), (std::vector<int>{1, 2, 1, 0}));
}

// A deleted host's sessions end as they do, with no status or session report for its id.
TEST_F(PoolTest, AForgottenHostGetsNoMoreReportsWhileItsSessionsStayCounted) {
    FakeConnection* gone = make();
    pool.add("aaaaaaaa", gone, 7);
    pool.add("bbbbbbbb", make(), 8);
    // Created after the adds, so it records only what follows.
    QSignalSpy ups(&pool, &ConnectionPool::host_session_up);
    pool.forget_host(7);
    EXPECT_EQ(pool.connected_host_ids(), QSet<int>{8});
    Q_EMIT gone->connected();
    EXPECT_EQ(ups.count(), 0);
    gone->report_disconnected();
    deliver_queued();
    EXPECT_EQ(host_events(), (Events{{7, "connected"}, {8, "connected"}}));
    // The forgotten host's session still leaves the count when it drops, from 2 to 1.
    EXPECT_EQ(pool.count(), 1);
}

TEST_F(PoolTest, IdWithoutHostCountsButNeverSignalsAHost) {
    pool.add("aaaaaaaa", make());
    pool.remove("aaaaaaaa");
    pool.remove("aaaaaaaa");  // second remove emits nothing
    pool.remove("unknown");
    EXPECT_TRUE(hosts.isEmpty());
    EXPECT_EQ(count_events(), (std::vector<int>{1, 0}));
}

TEST_F(PoolTest, DisconnectedRemovesTheIdButALateOneFromAReplacedConnectionChangesNothing) {
    FakeConnection* first = make();
    pool.add("aaaaaaaa", first, 3);
    pool.remove("aaaaaaaa");  // reconnect in place
    // The first connection is still held in owned, so the second is sure to have a different
    // address.
    FakeConnection* second = make();
    pool.add("aaaaaaaa", second, 3);
    const auto hosts_before = host_events();
    const auto counts_before = count_events();
    first->report_disconnected();
    deliver_queued();
    EXPECT_EQ(pool.connection("aaaaaaaa"), second);
    EXPECT_EQ(host_events(), hosts_before);
    EXPECT_EQ(count_events(), counts_before);

    second->report_disconnected();
    deliver_queued();
    EXPECT_EQ(pool.count(), 0);
    EXPECT_EQ(host_events().back(), (std::pair<int, QString>{3, "disconnected"}));
}

TEST_F(PoolTest, CloseAllClosesEveryConnectionAndReportsEachHost) {
    std::vector<FakeConnection*> connections{make(), make(), make(), make()};
    pool.add("a", connections[0], 1);
    pool.add("b", connections[1], 2);
    pool.add("c", connections[2], 3);
    // Shares host 3 with "c", so four ids must give three host events.
    pool.add("d:panel001", connections[3], 3);
    hosts.clear();
    counts.clear();
    pool.close_all();
    for (FakeConnection* connection : connections) EXPECT_EQ(connection->close_calls, 1);
    Events events = host_events();
    // Sorted because the order in which hosts are reported is not part of the check.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (Events{{1, "disconnected"}, {2, "disconnected"}, {3, "disconnected"}}));
    // One report of 0, not a countdown through 3, 2 and 1.
    EXPECT_EQ(count_events(), (std::vector<int>{0}));
    EXPECT_TRUE(pool.connected_host_ids().isEmpty());

    // The connections' own later reports change nothing.
    hosts.clear();
    counts.clear();
    for (FakeConnection* connection : connections) connection->report_disconnected();
    deliver_queued();
    EXPECT_TRUE(hosts.isEmpty());
    EXPECT_TRUE(counts.isEmpty());
}

// With no ids there is no host to report, yet the count signal still comes once.
TEST_F(PoolTest, CloseAllOnAnEmptyRegistryOnlyReportsZero) {
    pool.close_all();
    EXPECT_TRUE(hosts.isEmpty());
    EXPECT_EQ(count_events(), (std::vector<int>{0}));
}

}  // namespace
}  // namespace marivelt
