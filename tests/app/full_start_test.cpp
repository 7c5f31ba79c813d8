// The whole start-up in this process, through the real application object: this file
// has its own main() (so the shared test main and its QApplication are not linked in),
// which starts a 1024x768 Xvfb screen when one is available and points the data and
// runtime folders at a temporary directory.
#include "app/application.h"
#include "app/application_controller.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/window_placement.h"
#include "build_paths.h"
#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "support/local_files.h"
#include "support/xvfb_display.h"
#include "ui/dialogs/dialog_test_support.h"
#include "ui/main_window.h"
#include "utils/async_task.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

using namespace marivelt;
using marivelt::testing::when_message_box_shows;

namespace {

const QString PROGRAM = QStringLiteral(MARIVELT_RUNTIME_DIR "/marivelt");

QTemporaryDir* root = nullptr;
bool on_xvfb = false;

// The session-bus thread that the desktop integration opens is left out: an earlier test
// of this executable may have started it already, or the start-up starts it.
QStringList thread_names() {
    QStringList names;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        names << QString::fromUtf8(test::read_local("/proc/self/task/" + task + "/comm")).trimmed();
    names.removeAll("QDBusConnection");
    names.sort();
    return names;
}

// A thread Qt has just started carries the program's name until it names itself
// (the X event queue does so a moment after the application is built).
QStringList settled_thread_names() {
    const QString program = QString::fromUtf8(test::read_local("/proc/self/comm")).trimmed();
    QStringList names = thread_names();
    for (QDeadlineTimer deadline(10000); names.count(program) > 1 && !deadline.hasExpired(); names = thread_names())
        QThread::msleep(10);
    return names;
}

// Whether an X server of ours answers on the display's socket.
bool x_server_answers(pid_t server, const std::string& display) {
    if (::waitpid(server, nullptr, WNOHANG) != 0) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", display.c_str());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    // The socket may be another test's server, started on the same display at the same moment.
    return connected && ::waitpid(server, nullptr, WNOHANG) == 0 && test::x_display_held_by(std::stoi(display), server);
}

// Starts Xvfb on the display; gives its pid, or 0 when it could not take the display.
// The server's lock file settles which of two servers asking for one display gets it.
pid_t try_start_xvfb(int number) {
    const std::string display = std::to_string(number);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", (":" + display).c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return 0;
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return 0;  // display taken, or no Xvfb
        if (x_server_answers(pid, display)) {
            ::setenv("DISPLAY", (":" + display).c_str(), 1);
            return pid;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return 0;
}

// Parallel tests start X servers too: a display taken under our feet is tried again.
pid_t start_xvfb() {
    const int first = 300 + static_cast<int>(::getpid() % 300);
    for (int attempt = 0; attempt < 5; ++attempt)
        if (const pid_t pid = try_start_xvfb(first + attempt)) return pid;
    return 0;
}

}  // namespace

TEST(WindowPlacement, ALargeWindowIsShrunkAndCentredOnTheScreen) {
    if (!on_xvfb) GTEST_SKIP() << "Xvfb is not available";
    QWidget window;
    window.resize(1400, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    place_on_screen(window);
    QTRY_COMPARE(window.geometry(), QRect(40, 40, 944, 688));
}

TEST(FullStart, UnlocksShowsTheMainWindowAndQuitsCleanlyThroughIt) {
    auto& application = MariveltApplication::instance();
    const QStringList threads_before = settled_thread_names();
    const QString data_dir = root->filePath("data/marivelt");

    std::optional<bool> set_new_mode;
    int second_exit = -1;
    bool second_wrote = true;
    StartupSequence startup(application, [&](CredentialStore& store) {
        set_new_mode = !store.has_master_password();
        store.set_master_password("correct horse battery");
        // A second start on the same data folder while this one is still starting hands
        // over and ends, also one started without the runtime folder this one had.
        const auto entries = [&] {
            return QDir(data_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        const QStringList before = entries();
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        second.setProcessEnvironment(env);
        second.start(PROGRAM, {});
        if (second.waitForFinished(10000) && second.exitStatus() == QProcess::NormalExit)
            second_exit = second.exitCode();
        second_wrote = entries() != before;
        return true;
    });

    std::optional<QRect> placed;
    std::optional<QSize> minimum;
    bool raised_by_second_start = false;
    std::atomic<bool> worker_finished{false};
    auto* watch = new QTimer;
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, [&] {
        ApplicationController* controller = startup.controller();
        MainWindow* window = controller ? controller->main_window() : nullptr;
        if (!window || !window->isVisible() || application.activeModalWidget()) return;
        watch->stop();
        watch->deleteLater();
        placed = window->geometry();
        minimum = window->minimumSize();
        // A later second start raises the window.
        window->hide();
        raised_by_second_start = SingleInstance::hand_over(SingleInstance::server_name(data_dir));
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
        // Blocking work still running when the user quits is waited for.
        start_task(application.worker_pool().run([&] {
            QThread::msleep(200);
            worker_finished = true;
        }));
        when_message_box_shows(QMessageBox::Yes);  // "Are you sure you want to quit?"
        window->close();
    });
    watch->start();

    const int status = startup.run();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(set_new_mode, std::optional<bool>(true));
    EXPECT_EQ(second_exit, 0);
    EXPECT_FALSE(second_wrote);
    EXPECT_TRUE(raised_by_second_start);
    ASSERT_TRUE(placed.has_value());
    // Centred on the available area less 40 px a side; the window's minimum size wins.
    const QRect expected =
        centred_window_geometry(QSize(1280, 800), QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_EQ(placed->topLeft(), expected.topLeft());
    EXPECT_EQ(placed->size(), expected.size().expandedTo(*minimum));

    ApplicationController& controller = *startup.controller();
    EXPECT_FALSE(controller.credential_store().is_unlocked());
    EXPECT_FALSE(controller.database().is_open());
    EXPECT_TRUE(worker_finished);
    EXPECT_EQ(application.worker_pool().thread_pool().activeThreadCount(), 0);
    // Qt's own threads may remain: idle threads of its global pool (image scaling) and
    // the session-bus thread the desktop integration opens; neither runs our code.
    // A joined thread leaves the process list a moment after its join returns.
    QThreadPool::globalInstance()->waitForDone();
    QStringList threads_after;
    QDeadlineTimer deadline(10000);
    do {
        threads_after = thread_names();
    } while (threads_after != threads_before && !deadline.hasExpired() && (QThread::msleep(10), true));
    EXPECT_EQ(threads_after, threads_before) << threads_after.join(", ").toStdString();

    const QFile::Permissions perms = QFile::permissions(data_dir);
    EXPECT_TRUE(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther));
    // The defaults, with the update interval the update checker's start moved to minutes.
    nlohmann::ordered_json expected_config = nlohmann::ordered_json::parse(
        test::read_local(MARIVELT_RUNTIME_DIR "/resources/default_config.json").toStdString());
    expected_config["updates"]["check_interval_minutes"] = 1440;
    EXPECT_EQ(nlohmann::ordered_json::parse(test::read_local(data_dir + "/config.json").toStdString()),
              expected_config);
    EXPECT_TRUE(QFile::exists(data_dir + "/marivelt.db"));
    EXPECT_TRUE(QFile::exists(data_dir + "/vault.key"));
    const QByteArray log = test::read_local(data_dir + "/logs/marivelt.log");
    EXPECT_EQ(log.count("[INFO    ] main: Starting Marivelt…"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("Cleaning up resources…")) << log.toStdString();
    EXPECT_FALSE(log.contains("correct horse")) << "the master password reached the log";
}

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    QTemporaryDir dir;
    root = &dir;
    QDir().mkpath(dir.filePath("runtime"));
    QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    const pid_t xvfb = listing ? 0 : start_xvfb();
    on_xvfb = xvfb != 0;
    qputenv("QT_QPA_PLATFORM", on_xvfb ? "xcb" : "offscreen");
    int status = 1;
    {
        MariveltApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    if (xvfb) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return status;
}
