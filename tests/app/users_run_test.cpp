// A new user's whole run through the composition root, against a real sshd and the fake
// cloud service: unlock, a host made from the palette's "New Host", a terminal on it, SFTP
// and a tunnel to it, a sync a second device picks up, and the quit through the window.
#include "app/application_controller.h"
#include "base/config.h"
#include "core/database/database.h"
#include "core/models/host.h"
#include "core/records/identity_manager.h"
#include "core/records/port_forward_manager.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "core/sync/signin/provider_settings.h"
#include "core/sync/signin/sync_token_store.h"
#include "core/sync/state/sync_state.h"
#include "core/tunnels/tunnel_engine.h"
#include "protocols/base.h"
#include "support/fake_cloud_service.h"
#include "support/local_files.h"
#include "support/page_services.h"
#include "support/sshd_suite.h"
#include "support/sync_harness.h"
#include "support/tcp_peers.h"
#include "ui/command_palette.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/dialogs/dialog_test_support.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/main_window.h"
#include "ui/settings/sync_settings.h"
#include "ui/sftp/dual_pane_widget.h"
#include "ui/sftp/panes/file_browser.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/sftp/sftp_page.h"
#include "ui/top_bar.h"
#include "ui/vault/hosts/host_editor_form.h"
#include "ui/vault/vault_page.h"
#include "ui/widgets/toast.h"
#include "utils/worker_pool.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

using namespace marivelt;
using marivelt::test::exchange;
using marivelt::test::screen_text;
using marivelt::testing::when_message_box_shows;

namespace {

constexpr int WAIT_MS = 20000;

// A OneDrive sign-in the fake honours, as the token store keeps it.
QString signed_in_cache(test::FakeCloudService& fake, const QString& refresh) {
    fake.valid_refresh_tokens.insert(refresh);
    return QStringLiteral(R"({"access_token": "", "refresh_token": "%1", "expires_at": 0, "scope": ""})").arg(refresh);
}

// The process's threads by name, without the idle threads the worker pools keep for reuse.
QStringList thread_names() {
    QStringList names;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        names << QString::fromUtf8(test::read_local("/proc/self/task/" + task + "/comm")).trimmed();
    names.removeAll(QStringLiteral("Thread (pooled)"));
    names.sort();
    return names;
}

// The client ports of the logins in the server's log that have not ended there.
QStringList open_logins(const QString& log) {
    QStringList open;
    static const QRegularExpression accepted(QStringLiteral("Accepted password for \\S+ from \\S+ port (\\d+)"));
    for (auto match = accepted.globalMatch(log); match.hasNext();) {
        const QString port = match.next().captured(1);
        // A login ends with the client's goodbye, or with its connection closed or reset, which the
        // server reports with the user's name or, for a reset met while reading, as a read error.
        const QRegularExpression end(
            QStringLiteral("(Closing connection to|Disconnected from user \\S+|Connection (closed|reset) by user \\S+|"
                           "Read error from remote host) \\S+ port %1\\b")
                .arg(port));
        const bool ended = end.match(log).hasMatch();
        if (!ended) open << port;
    }
    return open;
}

}  // namespace

class UsersRun : public test::SshdSuite {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        providers.onedrive_client_id = QStringLiteral("fake-client");
        providers.onedrive = {fake.graph_base(), fake.authority()};
    }

    test::FakeCloudService fake;
    ProviderSettings providers;
    QTemporaryDir dir;
    QTemporaryDir other_device;
    WorkerPool workers;
};

TEST_F(UsersRun, FromTheFirstStartThroughSessionsTunnelAndSyncToACleanQuit) {
    const QString marker_file = sshd->user_home() + QStringLiteral("/users-run-marker.txt");
    {
        QFile file(marker_file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }
    const QByteArray log_before = sshd->server_log();
    const QStringList threads_before = thread_names();

    // The first start: the master password is set, the saved sign-in brings the cloud back.
    ConfigManager config(dir.path());
    config.set("updates.auto_check", false);  // no update host is reachable here
    auto controller = std::make_unique<ApplicationController>(config, workers, [](CredentialStore& store) {
        store.set_master_password(QStringLiteral("correct horse"));
        return true;
    });
    controller->set_provider_settings(providers);
    controller->open_database();
    controller->initialise_vault();
    controller->create_credential_store();
    ASSERT_TRUE(controller->ask_master_password());
    controller->create_core_services();
    config.set("sync.provider", "OneDrive");
    controller->sync_tokens().save_tokens("OneDrive", signed_in_cache(fake, "refresh-first"), "");
    controller->restore_cloud_sync();
    ASSERT_TRUE(controller->sync_engine().provider());
    controller->sync_engine().set_connectivity_probe(
        [](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return true; });
    const std::int64_t identity = controller->identities().create_identity(
        QStringLiteral("me"), sshd->user(), QStringLiteral("password"), sshd->password());

    MainWindow& window = controller->build_main_window();
    controller->show_main_window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(window.top_bar()->cloud_button()->isHidden());

    // "New Host" from the palette; the address, port and identity typed into its editor.
    controller->show_palette();
    CommandPalette* palette = controller->command_palette();
    ASSERT_TRUE(palette->isVisible());
    QTest::keyClicks(palette->search_field(), QStringLiteral("New Host"));
    QTest::keyClick(palette->search_field(), Qt::Key_Return);
    EXPECT_EQ(window.top_bar()->current_page(), TopBar::PAGE_VAULT);
    VaultPage* vault_page = controller->vault_page();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return vault_page->host_editor() && vault_page->host_editor()->isVisible(); }, WAIT_MS));
    auto* form = vault_page->host_editor()->findChild<HostEditorForm*>();
    ASSERT_NE(form, nullptr);
    QTest::keyClicks(form->label(), QStringLiteral("sandbox"));
    QTest::keyClicks(form->address(), sshd->host());
    form->port()->setValue(sshd->port());
    const int identity_index = form->identity()->findData(QVariant::fromValue(static_cast<qlonglong>(identity)));
    ASSERT_GE(identity_index, 0);
    form->identity()->setCurrentIndex(identity_index);
    vault_page->save_pending_edits();
    const std::vector<Host> hosts = controller->vault().hosts().list_hosts();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts.front().address.value_or(QString()), sshd->host());
    EXPECT_EQ(hosts.front().ssh_identity_id, std::optional<std::int64_t>(identity));
    const std::int64_t host_id = *hosts.front().id;

    // SSH: the host key accepted, an echoed marker on the terminal's screen.
    form->connect_button()->click();
    EXPECT_EQ(window.top_bar()->current_page(), TopBar::PAGE_CONNECTIONS);
    ConnectionsPage* connections = controller->connections_page();
    ASSERT_EQ(connections->session_ids().size(), 1);
    const QString tab = connections->session_ids().first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connections->host_key_dialogs().isEmpty(); }, WAIT_MS));
    connections->host_key_dialogs().first()->accept_button()->click();
    auto* terminal = qobject_cast<TerminalWidget*>(connections->session_widget(tab));
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return connections->connection(tab) && connections->connection(tab)->is_connected(); }, WAIT_MS));
    terminal->setFocus();
    QTest::keyClicks(terminal, QStringLiteral("echo users-run-$((6*7))"));
    QTest::keyClick(terminal, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen_text(*terminal).contains("users-run-42"); }, WAIT_MS))
        << qPrintable(screen_text(*terminal));

    // SFTP from the vault: the key the terminal recorded lets it in.
    emit vault_page->sftp_requested(static_cast<int>(host_id));
    EXPECT_EQ(window.top_bar()->current_page(), TopBar::PAGE_SFTP);
    SFTPPage* sftp = window.findChild<SFTPPage*>();
    ASSERT_NE(sftp, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sftp->tab_count() == 1; }, WAIT_MS));
    const auto lists_marker = [&] {
        const auto* model = sftp->pane(sftp->tab_ids().first())->remote_pane()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->entry(row).name == QStringLiteral("users-run-marker.txt")) return true;
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(lists_marker, WAIT_MS));

    // A local forward to a loopback echo server carries bytes both ways.
    auto echo = std::make_unique<test::TcpServer>(test::TcpServer::echo);
    PortForwardRule rule;
    rule.host_id = host_id;
    rule.label = QStringLiteral("echo");
    rule.local_port = test::free_port();
    rule.remote_host = QStringLiteral("127.0.0.1");
    rule.remote_port = echo->port();
    rule.auto_start = false;
    const PortForwardRule stored = *controller->port_forwards().get_rule(controller->port_forwards().create_rule(rule));
    window.top_bar()->navigate_to(TopBar::PAGE_PORT_FORWARD);
    controller->tunnel_engine().start_tunnel(stored);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->tunnel_engine().active_count() == 1; }, WAIT_MS));
    EXPECT_EQ(exchange(stored.local_port, "through the tunnel"), QByteArray("through the tunnel"));
    echo.reset();  // its thread is the test's, not the program's

    // The cloud button's sync puts the host in the cloud folder.
    QSignalSpy completed(&controller->sync_engine(), &SyncEngine::sync_completed);
    window.top_bar()->cloud_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed.count() == 1; }, WAIT_MS));

    // The second device's engine finds it.
    {
        Database database(QDir(other_device.path()).filePath("marivelt.db"));
        Vault vault(database);
        vault.initialize();
        SyncState state(QDir(other_device.path()).filePath("sync_state.json"));
        SyncEngine engine(other_device.path(), database, state, workers);
        engine.set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
        engine.set_connectivity_probe([](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return true; });
        CloudProviderPtr provider = create_provider(QStringLiteral("OneDrive"), std::nullopt, providers);
        provider->set_tokens(signed_in_cache(fake, "refresh-second"), QString());
        engine.set_provider(provider);
        QSignalSpy other_completed(&engine, &SyncEngine::sync_completed);
        EXPECT_EQ(marivelt::testing::finish(engine.sync()), QString());
        ASSERT_EQ(other_completed.count(), 1);
        const std::vector<Host> found = vault.hosts().list_hosts();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front().label, QStringLiteral("sandbox"));
        EXPECT_EQ(found.front().ssh_port.value_or(0), sshd->port());
        marivelt::testing::finish(engine.shutdown());
        database.close();
    }

    // The quit through the window's confirmation.
    when_message_box_shows(QMessageBox::Yes);
    window.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->database().is_open(); }, WAIT_MS));
    EXPECT_FALSE(controller->credential_store().is_unlocked());
    EXPECT_EQ(workers.thread_pool().activeThreadCount(), 0);
    EXPECT_EQ(test::connect_loopback(stored.local_port), -1) << "the tunnel's port is still open";
    EXPECT_FALSE(QFile::exists(QDir(config.data_dir()).filePath("marivelt.db-wal")));
    controller.reset();
    ToastManager::instance().set_parent(nullptr);
    // No thread of the run is left: tunnels, terminals and transfers have all ended.
    QStringList threads_after;
    for (QDeadlineTimer deadline(60000); (threads_after = thread_names()) != threads_before && !deadline.hasExpired();)
        QTest::qWait(10);
    EXPECT_EQ(threads_after, threads_before) << threads_after.join(", ").toStdString();

    // Every login of the run (terminal, SFTP, tunnel) has ended at the server.
    QString log;
    const auto ended = [&] {
        log = QString::fromUtf8(sshd->server_log().mid(log_before.size()));
        return log.contains(QStringLiteral("Accepted password for")) && open_logins(log).isEmpty();
    };
    EXPECT_TRUE(QTest::qWaitFor(ended, 60000)) << open_logins(log).join(", ").toStdString() << "\n"
                                               << log.toStdString();
    QFile::remove(marker_file);
}
