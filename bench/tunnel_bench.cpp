// Throughput of the tunnel engine's local and remote forwards against OpenSSH's own
// `ssh -N -L` and `ssh -N -R` on the test sshd (`ssh -L` both at its default cipher and at the
// one the engine prefers, "ssh -L engine's"): one 256 MiB stream each way and 100
// concurrent connections echoing 1 MiB, bytes checked, the four kinds alternating in
// each run; then stop_all with 100 live connections and the thread count after 10,000
// short connections. Run by hand; prints medians and the engine's ratio to OpenSSH.
//
//     tunnel_bench [--runs=N] [--stream-mib=N] [--figures=up,down,echo] [--routes=-R] [--skip-short] [--cold]
//
// --cold adds, for local forwards, one stream each way timed as a user meets it: from asking
// for the tunnel (a connection of its own, login included) to the last byte, against
// starting `ssh -N -L` to the last byte.
// --routes keeps the routes whose name ("engine -L", "ssh -L", "ssh -L engine's", "engine -R", "ssh -R")
// contains the text; --skip-short leaves the 10,000 short connections out.

#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_engine.h"
#include "protocols/ssh/cipher_order.h"
#include "support/forked_process.h"
#include "support/page_services.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace marivelt;
using test::TcpServer;

namespace {

// Counts whole 64 KiB blocks in both senders, so it has to stay a multiple of 65,536 or the totals
// would overshoot the size compared against; 256 MiB is 4,096 blocks. Any value from --stream-mib
// is a whole number of MiB and keeps this. It is set before the sink and source servers that read
// it exist, and is not changed after that.
qsizetype stream_size = 256LL * 1024 * 1024;
constexpr qsizetype SMALL = 1024 * 1024;
constexpr int CLIENTS = 100;

// Reads until the peer ends its side; the count of bytes read, -1 when one differs from `fill`.
qsizetype drain(int fd, char fill) {
    // As large as the receive buffer, so that comparing the n bytes of one recv never reads past
    // its end.
    const std::vector<char> expected(65536, fill);
    std::vector<char> buffer(65536);
    qsizetype count = 0;
    bool same = true;
    while (true) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // Zero is the peer's orderly end and a negative value an error. Both stop the loop, so a
        // broken connection shows up as a count that is too low.
        if (n <= 0) break;
        // After the first difference the comparison is skipped, but reading goes on to the end;
        // stopping early would leave the sender blocked on full socket buffers.
        same = same && std::memcmp(buffer.data(), expected.data(), static_cast<size_t>(n)) == 0;
        count += n;
    }
    return same ? count : -1;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives 3. An empty list gives 0, which print_ratio relies on to avoid dividing by
// zero.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Sends the stream one way through the port to a sink or from a source; seconds, or -1.
double one_way(int port, bool upload) {
    // Started before the connect, so opening the connection through the forward counts towards the
    // time.
    QElapsedTimer timer;
    timer.start();
    const int fd = test::connect_loopback(port);
    if (fd < 0) return -1;
    std::vector<char> buffer(65536, 'x');
    bool whole = true;
    if (upload) {
        // Once a send fails, the short-circuit skips the remaining sends and the loop merely
        // counts to its end. After that the sink's answer is not waited for either.
        for (qsizetype sent = 0; sent < stream_size; sent += static_cast<qsizetype>(buffer.size()))
            whole = whole && test::send_all(fd, buffer.data(), buffer.size());
        ::shutdown(fd, SHUT_WR);
        // The sink answers with the count it read.
        whole = whole && test::read_to_end(fd).toLongLong() == stream_size;
    } else {
        // There is no length in the stream: the source closes its sending side after the last
        // block, and that end must arrive through the tunnel for drain to return. A wrong byte
        // gives -1, which never equals the size.
        whole = drain(fd, 'z') == stream_size;
    }
    ::close(fd);
    const double seconds = timer.elapsed() / 1000.0;
    if (!whole) std::printf("  a %s stream through port %d came short\n", upload ? "sent" : "received", port);
    return whole ? seconds : -1;
}

// `CLIENTS` connections at once, each sending 1 MiB and reading its echo; seconds.
double many_echo(int port) {
    std::vector<char> data(SMALL);
    // A pattern that steps by 7 modulo 256 (3, 10, 17, ...), so it takes all 256 byte values
    // before repeating and shifted or swapped bytes are noticed, which a constant fill would hide.
    for (qsizetype i = 0; i < SMALL; ++i) data[i] = static_cast<char>(i * 7 + 3);
    // Serves as a starting gate: each thread takes one off and spins until it reaches zero, so
    // that creating the threads is not timed and the connections open together.
    std::atomic<int> not_ready{CLIENTS};
    std::atomic<int> bad{0};
    QElapsedTimer timer;
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&] {
            // fetch_sub returns the value before the subtraction, so exactly one thread, the last
            // to arrive, sees 1 and starts the clock. The main thread reads the clock only after
            // joining all of them.
            if (not_ready.fetch_sub(1) == 1) timer.start();
            while (not_ready.load() > 0) std::this_thread::yield();
            const int fd = test::connect_loopback(port);
            if (fd < 0) {
                ++bad;
                return;
            }
            QByteArray reply;
            // Reading runs beside sending because the echo can come back while the client still
            // sends. With 1 MiB and no reader, the buffers along the way could fill and leave both
            // ends waiting for each other.
            std::thread reader([&] { reply = test::read_to_end(fd); });
            test::send_all(fd, data.data(), data.size());
            ::shutdown(fd, SHUT_WR);
            // The join must come before the check, since reply belongs to the reader thread until
            // then, and before the close, since that thread still reads from the descriptor.
            reader.join();
            if (reply.size() != SMALL || std::memcmp(reply.constData(), data.data(), data.size()) != 0) ++bad;
            ::close(fd);
        });
    }
    // The time runs until the slowest connection has finished and checked its echo, so it is the
    // duration of the whole batch, not an average per connection.
    for (auto& client : clients) client.join();
    const double seconds = timer.elapsed() / 1000.0;
    if (bad) std::printf("  %d of %d echo connections through port %d failed\n", bad.load(), CLIENTS, port);
    return seconds;
}

int thread_count() {
    // Linux keeps one directory per thread of the process there. The ssh clients are processes of
    // their own and do not count, but the threads of this program's test servers do.
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::Dirs).size());
}

// True when a TCP socket listens on the port (any process, loopback or any address).
bool is_listening(int port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    table.readLine();
    while (!table.atEnd()) {
        // The kernel pads its columns with spaces, which simplified() folds so that the split
        // gives fixed positions: field 1 is the local address, field 3 the state, where 0A means
        // listening.
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 4 || fields[3] != "0A") continue;
        const QByteArray local = fields[1];
        if (local.mid(local.indexOf(':') + 1).toInt(nullptr, 16) == port) return true;
    }
    return false;
}

// One OpenSSH client carrying the given forwards ("-L" or "-R") over its own connection.
class OpenSshForwards {
public:
    // `cipher`: the one to ask for; empty for OpenSSH's default.
    OpenSshForwards(const test::SshdFixture& sshd, const char* flag, const std::vector<std::pair<int, int>>& ports,
                    const QString& cipher = {}) {
        // The options keep the user's own ssh setup out of the figures: no configuration file, no
        // agent keys, no prompts. ExitOnForwardFailure matters to wait_until_ready, because a
        // client that cannot set up one of its forwards exits instead of running on with the
        // others.
        QStringList arguments{"-N",
                              "-F",
                              "/dev/null",
                              "-o",
                              "BatchMode=yes",
                              "-o",
                              "StrictHostKeyChecking=no",
                              "-o",
                              "UserKnownHostsFile=/dev/null",
                              "-o",
                              "IdentitiesOnly=yes",
                              "-o",
                              "ExitOnForwardFailure=yes",
                              "-o",
                              "LogLevel=ERROR",
                              "-i",
                              sshd.client_key_path(),
                              "-p",
                              QString::number(sshd.port())};
        if (!cipher.isEmpty()) arguments << "-c" << cipher;
        for (const auto& [listen, target] : ports) {
            // The same listen:host:target form serves both flags. With -L the client opens the
            // listening port, with -R sshd does; the fixture runs on this machine, so is_listening
            // can see either.
            arguments << flag << QStringLiteral("%1:127.0.0.1:%2").arg(listen).arg(target);
            _listens.push_back(listen);
        }
        arguments << QStringLiteral("%1@%2").arg(sshd.user(), sshd.host());
        _started = _process.start(QStringLiteral("ssh"), arguments, _dir.filePath("ssh.log"));
    }
    ~OpenSshForwards() { _process.stop(); }

    bool wait_until_ready(int timeout_ms) {
        return _started &&
               QTest::qWaitFor(
                   [&] {
                       // A client that has exited also ends the wait, so a failed login does not
                       // cost the full timeout. The is_running check after the wait then tells
                       // that case from success.
                       return std::all_of(_listens.begin(), _listens.end(), is_listening) || !_process.is_running();
                   },
                   timeout_ms) &&
               _process.is_running();
    }
    QByteArray log() const {
        QFile file(_dir.filePath("ssh.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // Declared before the process so that it is destroyed after it: the directory holds the log
    // the client writes to.
    QTemporaryDir _dir;
    test::ForkedProcess _process;
    std::vector<int> _listens;
    bool _started = false;
};

// The three ports are the listening ends of the forwards, where the clients connect, not the ports
// of the servers behind them. The vectors gain one entry per measured run and stay empty for a
// route the filter leaves out.
struct Route {
    const char* name;
    int sink = 0, source = 0, echo = 0;
    std::vector<double> up, down, hundred;
};

void print_ratio(const Route& engine, const Route& openssh) {
    if (engine.up.empty() || openssh.up.empty()) return;
    // Divides times, so below 1 means the engine was faster: 2.0 s against 2.5 s prints 0.80x. A
    // figure that was not selected is stored as 0 and prints as 0.00x.
    auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
        return median(b) > 0 ? median(a) / median(b) : 0;
    };
    std::printf("%s / %s: up %.2fx, down %.2fx, %d x 1 MiB echo %.2fx\n", engine.name, openssh.name,
                ratio(engine.up, openssh.up), ratio(engine.down, openssh.down), CLIENTS,
                ratio(engine.hundred, openssh.hundred));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool skip_short = false;
    bool cold = false;
    QByteArray figures = "up,down,echo";
    QByteArray route_filter;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--runs=")) runs = std::max(1, argument.mid(7).toInt());
        if (argument.startsWith("--stream-mib=")) stream_size = std::max(1LL, argument.mid(13).toLongLong()) << 20;
        if (argument.startsWith("--figures=")) figures = argument.mid(10);
        if (argument.startsWith("--routes=")) route_filter = argument.mid(9);
        if (argument == "--skip-short") skip_short = true;
        if (argument == "--cold") cold = true;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::SshdFixture sshd;
    // The password is required because the engine's identity logs in with it, while the ssh
    // clients use the fixture's key. Without an sshd the program ends with status 0, as a skipped
    // run.
    if (!sshd.start() || sshd.password().isEmpty()) {
        std::printf("sshd not available: %s\n", qPrintable(sshd.error()));
        return 0;
    }
    test::PageServices services;
    PortForwardManager rules(services.db);
    const std::int64_t identity =
        services.identities->create_identity("bench", sshd.user(), "password", sshd.password());
    const std::int64_t host = services.add_host("box", "ssh", sshd.port(), identity);
    services.known_hosts->add_host_key(sshd.host(), sshd.port(), "ssh-ed25519", sshd.host_key_fingerprints().value(0));
    TunnelEngine engine(*services.hosts, *services.store, *services.identities, *services.keychain,
                        *services.known_hosts, services.workers);

    TcpServer sink([](int fd) {
        // drain returns only once the client has shut down its sending side. The answer then goes
        // back on the still open other half, and a -1 for altered bytes makes the client's
        // comparison fail too.
        const qsizetype count = drain(fd, 'x');
        const QByteArray answer = QByteArray::number(count);
        test::send_all(fd, answer.constData(), static_cast<size_t>(answer.size()));
        ::shutdown(fd, SHUT_WR);
    });
    TcpServer source([](int fd) {
        std::vector<char> buffer(65536, 'z');
        for (qsizetype sent = 0; sent < stream_size; sent += static_cast<qsizetype>(buffer.size()))
            if (!test::send_all(fd, buffer.data(), buffer.size())) break;
        ::shutdown(fd, SHUT_WR);
    });
    TcpServer echo(TcpServer::echo);
    const int targets[] = {sink.port(), source.port(), echo.port()};

    // Creates, starts and waits for one rule, and returns the port a client has to connect to. For
    // "local" the free port is local_port and the server is remote_port; for "remote" the two
    // change places, as the listening end is then at sshd.
    auto start_rule = [&](const QString& direction, int target) {
        PortForwardRule rule;
        rule.host_id = host;
        rule.direction = direction;
        const int port = test::free_port();
        rule.local_port = direction == "local" ? port : target;
        rule.remote_host = "127.0.0.1";
        rule.remote_port = direction == "local" ? target : port;
        // Read back from the store because the engine calls below need the rule's id, which the
        // rule built here does not have yet.
        rule = *rules.get_rule(rules.create_rule(rule));
        engine.start_tunnel(rule);
        // qWaitFor keeps processing this thread's events while it polls, which a plain sleep would
        // not. A rule that is not active after 20 s is reported, and its port is returned all the
        // same.
        const bool active = QTest::qWaitFor(
            [&] {
                auto info = engine.get_tunnel_info(*rule.id);
                return info && info->state == TunnelState::ACTIVE;
            },
            20000);
        if (!active) std::printf("rule %lld did not start\n", static_cast<long long>(*rule.id));
        return port;
    };
    auto engine_route = [&](const char* name, const QString& direction) {
        // All three rules name the same host and so share its connection, which matches the single
        // ssh client that carries three forwards in openssh_route.
        Route route;
        route.name = name;
        route.sink = start_rule(direction, targets[0]);
        route.source = start_rule(direction, targets[1]);
        route.echo = start_rule(direction, targets[2]);
        return route;
    };
    std::vector<std::unique_ptr<OpenSshForwards>> clients;
    auto openssh_route = [&](const char* name, const char* flag, const QString& cipher = {}) {
        Route route;
        route.name = name;
        route.sink = test::free_port();
        route.source = test::free_port();
        route.echo = test::free_port();
        // The clients are kept in the outer vector because destroying one stops its ssh process,
        // and the forwards have to last through all the runs.
        clients.push_back(std::make_unique<OpenSshForwards>(
            sshd, flag,
            std::vector<std::pair<int, int>>{
                {route.sink, targets[0]}, {route.source, targets[1]}, {route.echo, targets[2]}},
            cipher));
        if (!clients.back()->wait_until_ready(20000))
            std::printf("ssh %s did not start: %s\n", flag, clients.back()->log().constData());
        return route;
    };
    // The engine's first choice, which OpenSSH is also asked for in the second -L route.
    const QString engine_cipher = preferred_ciphers() ? QString(preferred_ciphers()).section(',', 0, 0)
                                                      : QStringLiteral("chacha20-poly1305@openssh.com");
    std::printf("ssh -L engine's: %s\n", qPrintable(engine_cipher));
    // The positions matter: the ratios and the later connection tests pick routes by index, with 0
    // and 2 as the engine's local and remote forwards. All five are started even when --routes
    // leaves some unmeasured.
    Route routes[] = {engine_route("engine -L", "local"), openssh_route("ssh -L", "-L"),
                      engine_route("engine -R", "remote"), openssh_route("ssh -R", "-R"),
                      openssh_route("ssh -L engine's", "-L", engine_cipher)};

    std::printf("%d runs, %lld MiB streams, %d x 1 MiB echo\n", runs, static_cast<long long>(stream_size >> 20),
                CLIENTS);
    // Each run goes through all routes before the next begins, so a slow spell of the machine
    // falls on all kinds and not on one alone.
    for (int run = 0; run < runs; ++run) {
        for (Route& route : routes) {
            // A plain substring test: "-R" keeps "engine -R" and "ssh -R", while "ssh -L" also
            // keeps "ssh -L engine's".
            if (!route_filter.isEmpty() && !QByteArray(route.name).contains(route_filter)) continue;
            // A figure left out is stored as 0 so that the three vectors stay equally long and
            // back() below has a value to print.
            route.up.push_back(figures.contains("up") ? one_way(route.sink, true) : 0);
            route.down.push_back(figures.contains("down") ? one_way(route.source, false) : 0);
            route.hundred.push_back(figures.contains("echo") ? many_echo(route.echo) : 0);
            std::printf("  run %d %-15s up %.2f s, down %.2f s, echo %.2f s\n", run + 1, route.name, route.up.back(),
                        route.down.back(), route.hundred.back());
            std::fflush(stdout);
        }
    }
    for (const Route& route : routes) {
        if (route.up.empty()) continue;
        std::printf("%-15s: median up %.2f s, down %.2f s, %d x 1 MiB echo %.2f s\n", route.name, median(route.up),
                    median(route.down), CLIENTS, median(route.hundred));
    }
    print_ratio(routes[0], routes[1]);
    print_ratio(routes[0], routes[4]);
    print_ratio(routes[2], routes[3]);

    if (cold) {
        std::vector<double> engine_up, engine_down, ssh_up, ssh_down;
        for (int run = 0; run < runs; ++run) {
            for (const bool upload : {true, false}) {
                const int target = upload ? targets[0] : targets[1];
                // A host of its own, so the tunnel logs in instead of sharing the running connection.
                const std::int64_t cold_host =
                    services.add_host(QStringLiteral("cold %1 %2").arg(run).arg(upload), "ssh", sshd.port(), identity);
                // Started before the rule is even written, so the figure covers storing it,
                // logging in and opening the port as well as the stream.
                QElapsedTimer timer;
                timer.start();
                PortForwardRule rule;
                rule.host_id = cold_host;
                rule.direction = "local";
                rule.local_port = test::free_port();
                rule.remote_host = "127.0.0.1";
                rule.remote_port = target;
                rule = *rules.get_rule(rules.create_rule(rule));
                engine.start_tunnel(rule);
                // Waits for any state other than STARTING, so a failed start moves on at once
                // instead of using up the 20 s.
                if (!QTest::qWaitFor(
                        [&] {
                            auto info = engine.get_tunnel_info(*rule.id);
                            return info && info->state != TunnelState::STARTING;
                        },
                        20000))
                    std::fprintf(stderr, "a tunnel did not leave its starting state\n");
                // Only the sign of this result is used. The stored time comes from the outer
                // timer: 0.4 s to start and 2.1 s of streaming give 2.5 s.
                const double streamed = one_way(rule.local_port, upload);
                (upload ? engine_up : engine_down).push_back(streamed < 0 ? -1 : timer.elapsed() / 1000.0);
                // Stopped before ssh has its turn, so that the engine's tunnel is not running
                // during the other measurement.
                engine.stop_tunnel(*rule.id);

                timer.restart();
                const int port = test::free_port();
                {
                    // The inner block ends the client after its time has been stored, so stopping
                    // ssh is not counted.
                    OpenSshForwards client(sshd, "-L", {{port, target}});
                    client.wait_until_ready(20000);
                    const double theirs = one_way(port, upload);
                    (upload ? ssh_up : ssh_down).push_back(theirs < 0 ? -1 : timer.elapsed() / 1000.0);
                }
                std::printf("  cold run %d %s: engine -L %.2f s, ssh -L %.2f s\n", run + 1, upload ? "up" : "down",
                            (upload ? engine_up : engine_down).back(), (upload ? ssh_up : ssh_down).back());
                std::fflush(stdout);
            }
        }
        std::printf(
            "cold engine -L / ssh -L, start to last byte: up %.2f s / %.2f s = %.2fx, down %.2f s / %.2f s = "
            "%.2fx\n",
            median(engine_up), median(ssh_up), median(engine_up) / median(ssh_up), median(engine_down),
            median(ssh_down), median(engine_down) / median(ssh_down));
    }
    // Ends the ssh processes, so the remaining tests run with the engine's tunnels alone. From
    // here only the ports of routes 0 and 2 may be used.
    clients.clear();

    if (!skip_short) {
        // Taken after the streams and echoes, so the difference shows what the short connections
        // alone leave behind.
        const int before = thread_count();
        for (int i = 0; i < 10000; ++i) {
            const int fd = test::connect_loopback(routes[0].echo);
            test::send_all(fd, "a", 1);
            ::shutdown(fd, SHUT_WR);
            // Waiting for the end of the echo makes the connections follow one another; each has
            // passed through the tunnel in full before the next one opens.
            test::read_to_end(fd);
            ::close(fd);
        }
        // Gives finished connections time to be cleared away, with events still processed, before
        // the threads are counted again.
        QTest::qWait(1500);
        std::printf("threads before 10,000 short connections %d, after %d\n", before, thread_count());
    }

    std::vector<int> live;
    // Even numbers go through the local forward and odd ones through the remote, 50 each, so
    // stop_all has both kinds to end.
    for (int i = 0; i < CLIENTS; ++i) live.push_back(test::connect_loopback(i % 2 ? routes[2].echo : routes[0].echo));
    // A connect succeeds as soon as the kernel has completed the handshake, before the listener
    // accepts. The pause lets the connections get through the tunnel, so that stop_all meets them
    // established.
    QTest::qWait(1000);
    QElapsedTimer timer;
    timer.start();
    engine.stop_all();
    std::printf("stop_all with %d live connections: %.3f s\n", CLIENTS, timer.elapsed() / 1000.0);
    // Closed only after the measurement; closing earlier would let connections end by themselves
    // and leave stop_all less to do.
    for (int fd : live) ::close(fd);
    return 0;
}
