// Quitting by a signal while a host-key question is open: the question's worker is released at
// once, so the clean-up's wait for the workers does not last until the question's own limit. This
// file has its own main(): it points the data and runtime folders at a temporary directory before
// the application object exists.
#include "app/application.h"
#include "app/application_controller.h"
#include "app/startup.h"
#include "core/records/host_manager.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "support/sshd_fixture.h"
#include "ui/connections/connections_page.h"
#include "ui/main_window.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <optional>

using namespace marivelt;

TEST(QuitWithAHostKeyQuestion, SigtermEndsTheProgramWithinSecondsWhileTheQuestionIsOpen) {
    test::SshdFixture sshd;
    if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());

    auto& application = MariveltApplication::instance();
    StartupSequence startup(application, [](CredentialStore& store) {
        store.set_master_password(QStringLiteral("master"));
        return true;
    });

    bool asked = false;
    std::optional<std::chrono::steady_clock::time_point> signalled;
    auto* watch = new QTimer;
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, [&] {
        ApplicationController* controller = startup.controller();
        MainWindow* window = controller ? controller->main_window() : nullptr;
        if (!window || !window->isVisible() || application.activeModalWidget()) return;
        watch->stop();
        watch->deleteLater();
        ConnectionsPage* page = controller->connections_page();
        // The server's key is not trusted yet: the connect asks and waits for the answer.
        Host host;
        host.label = QStringLiteral("unknown key");
        host.address = sshd.host();
        host.ssh_port = sshd.port();
        page->open_connection(controller->vault().hosts().create_host(host));
        asked = QTest::qWaitFor([&] { return !page->host_key_dialogs().isEmpty(); }, 20000);
        signalled = std::chrono::steady_clock::now();
        ::kill(::getpid(), SIGTERM);
    });
    watch->start();
    // Past the bound below but well short of the question's own limit of 120 s.
    QTimer::singleShot(60000, &application, [] { QCoreApplication::exit(99); });

    const int status = startup.run();
    const auto ended = std::chrono::steady_clock::now();

    ASSERT_TRUE(asked) << "no host-key question was shown";
    ASSERT_TRUE(signalled.has_value());
    EXPECT_EQ(status, 0);
    EXPECT_LT(ended - *signalled, std::chrono::seconds(10));
    EXPECT_FALSE(startup.controller()->database().is_open()) << "the clean-up closed the database";
}

int main(int argc, char** argv) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("runtime"));
    QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int status = 1;
    {
        MariveltApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
