// The program's start and its clean-up through the composition root, offscreen, over the
// test sshd. Start: services, window and first paint with 10,000 hosts in 200 groups,
// against an empty vault in the same run (the master-password step, the same for both,
// is shown apart). Clean-up: with 10 terminal tabs, 2 SFTP tabs (one uploading) and 20
// running tunnels each carrying a connection, against the clean-up with nothing open.
// Run by hand; prints medians.

#include "app/application_controller.h"
#include "base/config.h"
#include "bench_support.h"
#include "core/connections/connection_pool.h"
#include "core/models/host.h"
#include "core/records/identity_manager.h"
#include "core/records/known_hosts.h"
#include "core/records/port_forward_manager.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "core/tunnels/tunnel_engine.h"
#include "protocols/base.h"
#include "protocols/sftp/sftp_session.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"
#include "ui/connections/connections_page.h"
#include "ui/main_window.h"
#include "ui/sftp/sftp_page.h"
#include "ui/vault/hosts/host_list_widget.h"
#include "ui/vault/vault_page.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace marivelt;

namespace {

// The same text for all starts: a folder whose password was set by its first start is unlocked
// with it by the later ones.
constexpr const char* MASTER = "bench master";
// Odd, so that the median is a measured middle value: index 2 of the 5 sorted times.
constexpr int RUNS = 5;
// The limit of each wait in load(). When it runs out, a message goes to stderr and the run carries
// on with what was reached.
constexpr int WAIT_MS = 30000;

// Sorts its own copy, so the caller's list keeps the order of the runs. An empty list gives 0, and
// an even count gives the upper middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sets the password on the first start of a folder, unlocks it afterwards.
MasterPasswordPrompt unlocking_prompt() {
    return [](CredentialStore& store) {
        if (!store.has_master_password()) {
            store.set_master_password(QString::fromLatin1(MASTER));
            return true;
        }
        return store.unlock(QString::fromLatin1(MASTER));
    };
}

// Runs the clean-up to its end on the event loop; milliseconds.
double run_cleanup(ApplicationController& controller) {
    bool done = false;
    // The coroutine reaches `done` and `controller` through this closure, so the closure is kept
    // in a named variable instead of being called as a temporary that would be gone at the first
    // suspension.
    auto run = [&]() -> QCoro::Task<> {
        co_await controller.cleanup();
        done = true;
    };
    const auto start = std::chrono::steady_clock::now();
    start_task(run());
    // qWaitFor processes events while it waits, which lets the clean-up resume on this thread; a
    // blocking wait would stall it. If the limit is reached, the elapsed time is still returned
    // and counts as a sample.
    if (!QTest::qWaitFor([&] { return done; }, 120000)) std::fprintf(stderr, "clean-up did not end within 120 s\n");
    const double elapsed = ms_since(start);
    return elapsed;
}

// Milliseconds of each phase of one start. The password step has its own field, so it can be left
// out of the total: services 30, window 40, shown 50 and unlock 200 give 120.
struct StartTimes {
    double unlock = 0, services = 0, window = 0, shown = 0;
    double without_unlock() const { return services + window + shown; }
};

// One start over an existing data folder, up to the painted window with its host list built.
StartTimes start_once(const QString& data_dir) {
    // The configuration and the pool are declared before the controller that is handed them, so
    // that reverse destruction takes the controller down first.
    ConfigManager config(data_dir);
    config.set("updates.auto_check", false);  // no update host is reachable here
    WorkerPool workers;
    ApplicationController controller(config, workers, unlocking_prompt());
    StartTimes times;
    auto start = std::chrono::steady_clock::now();
    controller.open_database();
    controller.initialise_vault();
    controller.create_credential_store();
    // The services are created on both sides of the password step, so their time is taken in two
    // parts: this one, and the one added after create_core_services(). The clock restarts before
    // each phase to keep the unlock out of them.
    times.services = ms_since(start);
    start = std::chrono::steady_clock::now();
    controller.ask_master_password();
    times.unlock = ms_since(start);
    start = std::chrono::steady_clock::now();
    controller.create_core_services();
    times.services += ms_since(start);
    start = std::chrono::steady_clock::now();
    MainWindow& window = controller.build_main_window();
    times.window = ms_since(start);
    start = std::chrono::steady_clock::now();
    controller.show_main_window();
    if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "the window was not exposed\n");
    // Either pointer may be null, in which case the wait for the list is skipped and the start is
    // timed without it.
    if (VaultPage* vault = controller.vault_page()) {
        if (HostListWidget* list = vault->host_list()) bench::settle(*list);
    }
    // Paints before returning, so the drawing of the filled list falls within `shown`.
    window.repaint();
    times.shown = ms_since(start);
    // Comes after the last reading, so it adds nothing to the start times; its own time is
    // dropped. It has to run here, while the controller and the pool still exist.
    run_cleanup(controller);
    // The toast manager is a single instance that outlives this start, so its parent is cleared
    // before the next start builds another window.
    ToastManager::instance().set_parent(nullptr);
    return times;
}

// Compares starts over two data folders, one with an empty vault and one with the hosts. The first
// start in each folder is not recorded, since it also does the one-time setup; the measured starts
// then reuse both folders.
void bench_start() {
    QTemporaryDir empty_dir;
    QTemporaryDir full_dir;
    {
        // First starts create the files and set the password; the hosts go in afterwards.
        start_once(empty_dir.path());
        start_once(full_dir.path());
        // Opened without initialize(), so it relies on the start just above having created the
        // tables, and on that start having finished its clean-up.
        Database db(ConfigManager(full_dir.path()).db_path());
        bench::fill_hosts(db, 10000, 200, 50);
        // Closed before the measured starts open the same file.
        db.close();
    }
    std::vector<StartTimes> empty, full;
    // The two folders take turns, so that a change in the machine's load falls on both instead of
    // on one whole series.
    for (int i = 0; i < RUNS; ++i) {
        empty.push_back(start_once(empty_dir.path()));
        full.push_back(start_once(full_dir.path()));
    }
    auto print = [](const char* name, const std::vector<StartTimes>& runs) {
        // Takes a pointer to member, so one helper gives the median of whichever phase is asked
        // for.
        auto of = [&](double StartTimes::*member) {
            std::vector<double> values;
            for (const StartTimes& run : runs) values.push_back(run.*member);
            return median(values);
        };
        // The total is the median of the sums of each run, not the sum of the medians, so it may
        // differ from the columns beside it. With services 1, 2, 9 and window 9, 1, 2 both medians
        // are 2, yet the sums 10, 3, 11 have the median 10.
        std::vector<double> totals;
        for (const StartTimes& run : runs) totals.push_back(run.without_unlock());
        std::printf("%-22s services %7.1f  window %7.1f  shown %7.1f  = %7.1f ms (unlock %6.1f ms apart)\n", name,
                    of(&StartTimes::services), of(&StartTimes::window), of(&StartTimes::shown), median(totals),
                    of(&StartTimes::unlock));
        return median(totals);
    };
    const double empty_total = print("start, empty vault:", empty);
    const double full_total = print("start, 10,000 hosts:", full);
    std::printf("the full vault adds %.1f ms to the start\n", full_total - empty_total);
}

// A started program over the test sshd, with the host's key trusted.
struct LoadedProgram {
    // Members are destroyed in reverse order, so the data folder, declared first, is removed last,
    // after everything that was set up over it.
    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    WorkerPool workers;
    std::unique_ptr<ApplicationController> controller;
    // Not owned: it points at the window the controller built and is not to be used once the
    // controller is reset.
    MainWindow* window = nullptr;
    std::int64_t host_id = 0;

    // Takes the same steps in the same order as start_once(), untimed. The identity is created
    // before the host, which stores its id, and both are in the vault before the window is built.
    explicit LoadedProgram(const test::SshdFixture& sshd) {
        config = std::make_unique<ConfigManager>(dir.path());
        config->set("updates.auto_check", false);
        controller = std::make_unique<ApplicationController>(*config, workers, unlocking_prompt());
        controller->open_database();
        controller->initialise_vault();
        controller->create_credential_store();
        controller->ask_master_password();
        controller->create_core_services();
        const std::int64_t identity =
            controller->identities().create_identity("bench", sshd.user(), "password", sshd.password());
        Host host;
        host.label = QStringLiteral("bench");
        host.address = sshd.host();
        host.protocol = QStringLiteral("ssh");
        host.ssh_port = sshd.port();
        host.ssh_identity_id = identity;
        host_id = controller->vault().hosts().create_host(host);
        // mid(0, 1) gives at most the first fingerprint, so an empty list adds no key and needs no
        // check of its own.
        for (const QString& fingerprint : sshd.host_key_fingerprints().mid(0, 1))
            controller->known_hosts().add_host_key(sshd.host(), sshd.port(), "ssh-ed25519", fingerprint);
        window = &controller->build_main_window();
        controller->show_main_window();
        if (!QTest::qWaitForWindowExposed(window)) std::fprintf(stderr, "the window was not exposed\n");
    }
    ~LoadedProgram() {
        // Reset by hand instead of being left to member destruction, so that the controller is
        // gone before the toast manager's parent is cleared.
        controller.reset();
        ToastManager::instance().set_parent(nullptr);
    }
};

// Holds what was actually reached, not what was asked for, so a run that fell short shows in the
// printed counts.
struct LoadReport {
    int terminals = 0, sftp_tabs = 0, tunnels = 0, tunnel_connections = 0;
    bool uploading = false;
    // The upload's progress, written by the worker that runs it.
    std::shared_ptr<std::atomic<qint64>> sent = std::make_shared<std::atomic<qint64>>(0);
    // Empty while the upload runs; both ways of ending write a text. Like the progress, it is
    // shared, because the upload goes on after load() has returned and the report has been copied.
    std::shared_ptr<QString> upload_outcome = std::make_shared<QString>();
};

// Opens the terminals, the SFTP tabs and the tunnels, sends one echo through each tunnel, then
// starts the upload. The sockets left in `tunnel_clients` are open and belong to the caller, who
// has to close them.
LoadReport load(LoadedProgram& program, const test::SshdFixture& sshd, const test::TcpServer& echo,
                const QString& upload_source, std::vector<int>& tunnel_clients) {
    LoadReport report;
    ApplicationController& controller = *program.controller;
    ConnectionsPage* page = controller.connections_page();
    for (int i = 0; i < 10; ++i) page->open_connection(program.host_id);
    if (!QTest::qWaitFor(
            [&] {
                // Counted afresh on each poll, and the latest count is stored in the report, so
                // after a timeout it still tells how many tabs got through.
                int up = 0;
                for (const QString& tab : page->session_ids()) {
                    AbstractConnection* connection = page->connection(tab);
                    if (connection && connection->is_connected()) ++up;
                }
                report.terminals = up;
                return up == 10;
            },
            WAIT_MS))
        std::fprintf(stderr, "not every SSH tab connected\n");

    // Found through the window's object tree, so the window has to be built with its SFTP page
    // before load() is called.
    auto* sftp = program.window->findChild<SFTPPage*>();
    for (int i = 0; i < 2; ++i) sftp->open_sftp_session(program.host_id);
    if (!QTest::qWaitFor(
            [&] {
                int ready = 0;
                for (const QString& tab : sftp->tab_ids())
                    if (sftp->session(tab)) ++ready;
                report.sftp_tabs = ready;
                return ready == 2;
            },
            WAIT_MS))
        std::fprintf(stderr, "not every SFTP tab got its session\n");

    PortForwardManager& rules = controller.port_forwards();
    TunnelEngine& tunnels = controller.tunnel_engine();
    std::vector<int> ports;
    for (int i = 0; i < 20; ++i) {
        PortForwardRule rule;
        rule.host_id = program.host_id;
        rule.label = QStringLiteral("echo %1").arg(i);
        rule.local_port = test::free_port();
        rule.remote_host = QStringLiteral("127.0.0.1");
        rule.remote_port = echo.port();
        rule.auto_start = false;
        // The id comes from the stored row and is put into the rule before start_tunnel() receives
        // it.
        rule.id = rules.create_rule(rule);
        tunnels.start_tunnel(rule);
        ports.push_back(rule.local_port);
    }
    if (!QTest::qWaitFor([&] { return tunnels.active_count() == 20; }, WAIT_MS))
        std::fprintf(stderr, "not all 20 tunnels became active\n");
    report.tunnels = tunnels.active_count();

    // One live forwarded connection per tunnel, its echo checked; from threads of their own,
    // while the event loop runs on.
    std::mutex clients_lock;
    std::vector<std::thread> pingers;
    std::atomic<int> finished{0};
    for (const int port : ports) {
        // The port is captured by value, since the loop variable changes with each pass. The rest
        // is captured by reference, which holds because the threads are joined before those locals
        // go out of scope.
        pingers.emplace_back([&, port] {
            const int fd = test::connect_loopback(port);
            char reply[4];
            // MSG_WAITALL makes recv wait for all four bytes, so a partial reply is not taken for
            // an echo. A socket that passes stays open to keep its tunnel busy during the
            // clean-up; one that fails is closed here.
            if (fd >= 0 && test::send_all(fd, "ping", 4) && ::recv(fd, reply, sizeof reply, MSG_WAITALL) == 4) {
                std::lock_guard lock(clients_lock);
                tunnel_clients.push_back(fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
            // Counted last and on both paths, so once all threads are counted, each working socket
            // is already in the list.
            ++finished;
        });
    }
    // Waits with the event loop running before the joins below, which would block this thread and
    // with it the loop.
    if (!QTest::qWaitFor([&] { return finished == static_cast<int>(pingers.size()); }, WAIT_MS))
        std::fprintf(stderr, "not every tunnel connection finished\n");
    for (std::thread& pinger : pingers) pinger.join();
    // Read without the lock, as the threads that add to the list have all been joined.
    report.tunnel_connections = static_cast<int>(tunnel_clients.size());

    // Last, so that it still runs when the clean-up starts.
    if (report.sftp_tabs > 0) {
        const QString remote = sshd.scratch_dir() + QStringLiteral("/upload.bin");
        // Clears a copy left by an earlier run. It works through the local file system because the
        // test server's scratch folder is on this machine.
        QFile::remove(remote);
        auto sent = report.sent;
        auto outcome = report.upload_outcome;
        // Everything is passed by value, so the coroutine's frame owns it and the upload can
        // outlive this block and load() itself. The shared pointer keeps the session alive for as
        // long as the upload uses it.
        auto upload = [](std::shared_ptr<SFTPSession> session, QString local, QString remote,
                         std::shared_ptr<std::atomic<qint64>> sent, std::shared_ptr<QString> outcome) -> QCoro::Task<> {
            // An upload cut short by the clean-up is expected to throw; the text is recorded so
            // that the caller can see that it ended and how.
            try {
                QCoro::Task<> moving = session->upload(local, remote, [sent](qint64 done, qint64) { *sent = done; });
                co_await moving;
                *outcome = QStringLiteral("completed");
            } catch (const std::exception& failure) {
                *outcome = QStringLiteral("ended: ") + QString::fromUtf8(failure.what());
            }
        };
        start_task(upload(sftp->session(sftp->tab_ids().first()), upload_source, remote, sent, outcome));
        // Waits until more than 4 MiB have gone out, so that the transfer is well under way. That
        // is 1/256 of the 1 GiB source, which leaves plenty to send when the clean-up starts.
        // False if the limit passes first.
        report.uploading = QTest::qWaitFor([&] { return *sent > 4 * 1024 * 1024; }, WAIT_MS);
    }
    return report;
}

// Each round times the clean-up of an idle program and then of a loaded one. Each program lives in
// a scope of its own, with a new data folder, and is destroyed before the next is built.
void bench_cleanup(const test::SshdFixture& sshd) {
    QTemporaryDir files;
    const QString upload_source = files.filePath("upload.bin");
    {
        // Sparse: reading it costs no disk, sending it costs what a real file would.
        QFile file(upload_source);
        file.open(QIODevice::WriteOnly);
        file.resize(1LL * 1024 * 1024 * 1024);
    }
    test::TcpServer echo(test::TcpServer::echo);
    std::vector<double> idle, loaded;
    // Overwritten in each round, so the counts printed at the end are those of the last round,
    // while the times are medians over all of them.
    LoadReport last;
    for (int i = 0; i < RUNS; ++i) {
        {
            LoadedProgram program(sshd);
            idle.push_back(run_cleanup(*program.controller));
        }
        {
            LoadedProgram program(sshd);
            // Kept open throughout the clean-up, so that the tunnels still carry their connections
            // when it closes them; closed by hand below.
            std::vector<int> clients;
            last = load(program, sshd, echo, upload_source, clients);
            const qint64 sent_before = *last.sent;
            loaded.push_back(run_cleanup(*program.controller));
            // Asked with no waiting time and before the wait below, so it tells whether the pool
            // was still busy at the moment the clean-up returned.
            const bool job_running = !program.workers.wait_for_done(0);
            // Outside the timed span: gives the upload a little time on the event loop to record
            // how it ended.
            if (!QTest::qWaitFor([&] { return !last.upload_outcome->isEmpty(); }, 2000))
                std::fprintf(stderr, "the upload did not report its outcome within 2 s\n");
            std::printf("  upload: %.1f MiB sent when the clean-up started, %.1f MiB when it ended; worker %s; %s\n",
                        sent_before / (1024.0 * 1024.0), *last.sent / (1024.0 * 1024.0),
                        job_running ? "still busy" : "free",
                        last.upload_outcome->isEmpty() ? "still running" : qPrintable(*last.upload_outcome));
            for (int fd : clients) ::close(fd);
        }
        // Done after the program is gone, so that the partial upload does not stay on the disk
        // between rounds.
        QFile::remove(sshd.scratch_dir() + QStringLiteral("/upload.bin"));
    }
    std::printf("loaded with %d terminals, %d SFTP tabs (%s), %d tunnels carrying %d connections\n", last.terminals,
                last.sftp_tabs, last.uploading ? "one uploading" : "no upload seen running", last.tunnels,
                last.tunnel_connections);
    std::printf("clean-up, nothing open:     %8.1f ms\n", median(idle));
    std::printf("clean-up, loaded:           %8.1f ms\n", median(loaded));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Needs no server, so it runs first and its figures are printed even where sshd is missing.
    bench_start();
    test::SshdFixture sshd;
    // The load logs in with a password, so a server without one cannot be used. The clean-up part
    // is then skipped with a message, and the exit code stays 0.
    if (!sshd.start() || sshd.password().isEmpty()) {
        std::printf("sshd not available (or no password login): %s\n", qPrintable(sshd.error()));
        return 0;
    }
    bench_cleanup(sshd);
    return 0;
}
