// Throughput of the tunnel engine's local and remote forwards on the test sshd: one
// 256 MiB stream each way and 100 concurrent connections echoing 1 MiB, bytes checked;
// then stop_all with 100 live connections and the thread count after 10,000 short ones.
// Run by hand; prints medians of five runs.

#include "core/port_forward_manager.h"
#include "core/tunnel_engine.h"
#include "support/page_services.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace marivelt;
using test::TcpServer;

namespace {

constexpr qsizetype STREAM = 256LL * 1024 * 1024;
constexpr qsizetype SMALL = 1024 * 1024;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Sends `size` bytes one way through the port to a sink or from a source; seconds.
double one_way(int port, qsizetype size, bool upload) {
    QElapsedTimer timer;
    timer.start();
    const int fd = test::connect_loopback(port);
    if (fd < 0) return -1;
    std::vector<char> buffer(65536, 'x');
    if (upload) {
        for (qsizetype sent = 0; sent < size; sent += static_cast<qsizetype>(buffer.size()))
            test::send_all(fd, buffer.data(), buffer.size());
        ::shutdown(fd, SHUT_WR);
        test::read_to_end(fd);  // the sink answers with its count when done
    } else {
        const QByteArray got = test::read_to_end(fd);
        if (got.size() != size) std::printf("short download: %lld\n", static_cast<long long>(got.size()));
    }
    ::close(fd);
    return timer.elapsed() / 1000.0;
}

double many_echo(int port, int count) {
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> clients;
    std::atomic<int> bad{0};
    for (int i = 0; i < count; ++i) {
        clients.emplace_back([&] {
            const int fd = test::connect_loopback(port);
            if (fd < 0) {
                ++bad;
                return;
            }
            QByteArray reply;
            std::thread reader([&] { reply = test::read_to_end(fd); });
            std::vector<char> data(SMALL, 'y');
            test::send_all(fd, data.data(), data.size());
            ::shutdown(fd, SHUT_WR);
            reader.join();
            if (reply.size() != SMALL) ++bad;
            ::close(fd);
        });
    }
    for (auto& client : clients) client.join();
    if (bad) std::printf("%d echo connections failed\n", bad.load());
    return timer.elapsed() / 1000.0;
}

int thread_count() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::Dirs).size());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::SshdFixture sshd;
    if (!sshd.start() || sshd.password().isEmpty()) {
        std::printf("sshd not available: %s\n", qPrintable(sshd.error()));
        return 0;
    }
    test::PageServices services;
    PortForwardManager rules(services.db);
    const std::int64_t identity = services.store->create_identity("bench", sshd.user(), "password", sshd.password());
    const std::int64_t host = services.add_host("box", "ssh", sshd.port(), identity);
    services.known_hosts->add_host_key(sshd.host(), sshd.port(), "ssh-ed25519", sshd.host_key_fingerprints().value(0));
    TunnelEngine engine(*services.hosts, *services.store, *services.keychain, *services.known_hosts, services.workers);

    TcpServer sink([](int fd) {
        test::read_to_end(fd);
        test::send_all(fd, "ok", 2);
        ::shutdown(fd, SHUT_WR);
    });
    TcpServer source([](int fd) {
        std::vector<char> buffer(65536, 'z');
        for (qsizetype sent = 0; sent < STREAM; sent += static_cast<qsizetype>(buffer.size()))
            if (!test::send_all(fd, buffer.data(), buffer.size())) break;
        ::shutdown(fd, SHUT_WR);
    });
    TcpServer echo(TcpServer::echo);

    struct Route {
        const char* name;
        int sink, source, echo;
    };
    auto make = [&](const QString& direction, int target) {
        PortForwardRule rule;
        rule.host_id = host;
        rule.direction = direction;
        const int port = test::free_port();
        rule.local_port = direction == "local" ? port : target;
        rule.remote_host = "127.0.0.1";
        rule.remote_port = direction == "local" ? target : port;
        rule = *rules.get_rule(rules.create_rule(rule));
        engine.start_tunnel(rule);
        const bool active = QTest::qWaitFor(
            [&] {
                auto info = engine.get_tunnel_info(*rule.id);
                return info && info->state == TunnelState::ACTIVE;
            },
            20000);
        if (!active) std::printf("rule %lld did not start\n", static_cast<long long>(*rule.id));
        return port;
    };
    const Route routes[] = {
        {"engine -L", make("local", sink.port()), make("local", source.port()), make("local", echo.port())},
        {"engine -R", make("remote", sink.port()), make("remote", source.port()), make("remote", echo.port())},
    };
    for (const Route& route : routes) {
        std::vector<double> up, down, hundred;
        for (int run = 0; run < 5; ++run) {
            up.push_back(one_way(route.sink, STREAM, true));
            down.push_back(one_way(route.source, STREAM, false));
            hundred.push_back(many_echo(route.echo, 100));
        }
        std::printf("%s: 256 MiB up %.2f s, down %.2f s, 100 x 1 MiB echo %.2f s\n", route.name, median(up),
                    median(down), median(hundred));
    }

    // 10,000 short connections, then the thread count.
    const int before = thread_count();
    for (int i = 0; i < 10000; ++i) {
        const int fd = test::connect_loopback(routes[0].echo);
        test::send_all(fd, "a", 1);
        ::shutdown(fd, SHUT_WR);
        test::read_to_end(fd);
        ::close(fd);
    }
    QTest::qWait(1500);
    std::printf("threads before 10,000 short connections %d, after %d\n", before, thread_count());

    // stop_all with 100 live connections.
    std::vector<int> live;
    for (int i = 0; i < 100; ++i) live.push_back(test::connect_loopback(routes[i % 2].echo));
    QTest::qWait(1000);
    QElapsedTimer timer;
    timer.start();
    engine.stop_all();
    std::printf("stop_all with 100 live connections: %.3f s\n", timer.elapsed() / 1000.0);
    for (int fd : live) ::close(fd);
    return 0;
}
