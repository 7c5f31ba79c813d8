/*
 * Tests the server monitor from both ends: fixed text lines go through the parser, the script text
 * is searched for one df call, and real samples are taken from a local sshd. For a live sample,
 * first_sample starts a server, connects without a shell, runs the monitor until a sample reaches
 * the test thread's event loop, then stops the monitor and closes the connection. The live test is
 * skipped where sshd is not installed, while the parser and script tests need no server.
 */
#include "protocols/ssh/monitor.h"

#include "protocols/ssh/ssh_test_support.h"

#include <QFile>
#include <QTest>

#include <vector>

namespace marivelt {
namespace {

using Disk = ServerStats::Disk;

TEST(ServerMonitorParser, LinesBecomeSamplesOrAreDropped) {
    struct Case {
        const char* line;
        // When this is false, the expected values below are not compared.
        bool parsed;
        // A line that is dropped leaves the rest unset.
        qint64 cpu = 0, mu = 0, mt = 0, rx = 0, tx = 0, up = 0;
        const char* user = "";
        QList<Disk> disk{};
    };
    // The rows fix the parser's tolerance. A negative counter becomes 0 (tx=-5), a repeated key
    // keeps its last value (cpu=9), and a user name ends at the first space ("two"). An empty cpu
    // or a non-numeric mu drops the whole line. Disk entries fail one by one: "/boot%20" keeps 20
    // and reads the rest as 0, "/%1%2%3%4" ignores the 4, and "/odd%1%2" or "/%x%1%2" is left out
    // while its neighbours stay.
    const Case cases[] = {
        {"cpu=12 mu=512 mt=900 rx=100 tx=-5 up=90 usr=admin disk=/%40%400%999;/boot%20",
         true,
         12,
         512,
         900,
         100,
         0,
         90,
         "admin",
         {{"/", 40, 400, 999}, {"/boot", 20, 0, 0}}},
        {"cpu=0 mu=1 mt=2 rx=0 tx=0 up=3 usr= disk=", true, 0, 1, 2, 0, 0, 3, "", {}},
        {"cpu=5 mu=1 mt=2 rx=-7 tx=3 up=3 usr=two words disk=/%x%1%2;/var%10%20%30",
         true,
         5,
         1,
         2,
         0,
         3,
         3,
         "two",
         {{"/var", 10, 20, 30}}},
        {"cpu=1 cpu=9 mu=1 mt=2", true, 9, 1, 2, 0, 0, 0, "", {}},
        {"cpu= mu=1 mt=2 rx=0 tx=0 up=3", false},
        // What a login shell may print before the script runs.
        {"Welcome to the build server", false},
        {"LANG=C.UTF-8 TERM=dumb", false},
        {"cpu=1 mu=abc mt=2", false},
        {"cpu=1 mu=1 mt=2 disk=/%1%2%3%4;/odd%1%2;/home%5%6%7",
         true,
         1,
         1,
         2,
         0,
         0,
         0,
         "",
         {{"/", 1, 2, 3}, {"/home", 5, 6, 7}}},
    };
    for (const Case& c : cases) {
        const auto stats = ServerMonitor::parse_line("srv", c.line);
        // A mismatch here ends the test, so the dereferences below happen only for a line that
        // parsed.
        ASSERT_EQ(stats.has_value(), c.parsed) << c.line;
        if (!stats) continue;
        EXPECT_EQ(stats->hostname, "srv");
        EXPECT_EQ(stats->cpu_pct, c.cpu) << c.line;
        EXPECT_EQ(stats->mem_used_kb, c.mu) << c.line;
        EXPECT_EQ(stats->mem_total_kb, c.mt) << c.line;
        EXPECT_EQ(stats->net_rx_bytes, c.rx) << c.line;
        EXPECT_EQ(stats->net_tx_bytes, c.tx) << c.line;
        EXPECT_EQ(stats->uptime_secs, c.up) << c.line;
        EXPECT_EQ(stats->user, c.user) << c.line;
        EXPECT_EQ(stats->disk, c.disk) << c.line;
    }
}

TEST(ServerMonitorScript, AsksDfForKilobyteBlocks) {
    // With -k df counts in 1024-byte blocks whatever its default is, and -P keeps each file system
    // on one line.
    EXPECT_TRUE(ServerMonitor::monitoring_script().contains("df -kP"));
}

// The first sample the monitor emits on a server started with `extra_config`.
ServerStats first_sample(const QStringList& extra_config, QString* user) {
    test::SshdFixture::Options options;
    options.extra_config = extra_config;
    test::SshdFixture sshd(options);
    // The ASSERT macros only work in functions returning void, so each failure here is recorded by
    // hand and an empty sample returned. The caller's own checks then still run on that sample.
    if (!sshd.start()) {
        ADD_FAILURE() << qPrintable(sshd.error());
        return {};
    }
    *user = sshd.user();
    WorkerPool workers;
    SSHConnection connection(test::key_parameters(sshd, false), workers);
    if (test::connect_and_wait(connection) != QString()) {
        ADD_FAILURE() << "cannot connect";
        return {};
    }
    ServerMonitor monitor(connection.transport(), "local");
    // Samples come from the monitor's own thread: a receiver on this thread gets them
    // queued, as the status bar does (a signal spy would record them on that thread).
    std::vector<ServerStats> samples;
    // Declared after the vector, so it is destroyed first and its connection ends before the
    // vector goes away.
    QObject receiver;
    QObject::connect(&monitor, &ServerMonitor::stats_updated, &receiver,
                     [&](const ServerStats& sample) { samples.push_back(sample); });
    monitor.start();
    // The wait runs the event loop, without which the queued samples would not be delivered.
    const bool sampled = QTest::qWaitFor([&] { return !samples.empty(); }, 30000);
    // The monitor uses the connection's transport, so it is stopped before the connection closes.
    monitor.stop();
    connection.close();
    if (!sampled) {
        ADD_FAILURE() << "no sample";
        return {};
    }
    // More samples may have come in before the stop; the test is about the first.
    return samples.front();
}

TEST(ServerMonitorLive, FirstSampleFromTheLocalServer) {
    if (!QFile::exists("/usr/sbin/sshd")) GTEST_SKIP() << "sshd is not installed";
    const QStringList servers[] = {
        {},
        // A login that greets before it runs the command, as a ~/.bashrc echo does.
        {QStringLiteral("ForceCommand echo 'Welcome to the test server'; eval \"$SSH_ORIGINAL_COMMAND\"")},
    };
    for (const QStringList& extra_config : servers) {
        SCOPED_TRACE(qPrintable(extra_config.join(' ')));
        QString user;
        const ServerStats stats = first_sample(extra_config, &user);
        EXPECT_EQ(stats.hostname, "local");
        // CPU use and traffic are expected to be exactly 0 in a first sample, however busy the
        // machine is.
        EXPECT_EQ(stats.cpu_pct, 0);
        EXPECT_EQ(stats.net_rx_bytes, 0);
        EXPECT_EQ(stats.net_tx_bytes, 0);
        EXPECT_GT(stats.mem_total_kb, 0);
        EXPECT_GT(stats.mem_used_kb, 0);
        EXPECT_LE(stats.mem_used_kb, stats.mem_total_kb);
        EXPECT_GT(stats.uptime_secs, 0);
        EXPECT_EQ(stats.user, user);
    }
}

}  // namespace
}  // namespace marivelt
