/*
 * Opens, shows and closes SFTP sessions, one tab each. Opening runs as a coroutine that logs in or
 * borrows the login of an open tab, builds the pane and only then enters the tab in `_tabs`, the
 * table the other methods look things up in. File requests go from a pane through the transfer
 * handler to the queue, whose completion signals come back by session id and refresh the side
 * written to. Closing goes in a fixed order: stop the transfers, close the session, then close the
 * connection if no other tab uses it. Since the page may be destroyed during an await, the
 * coroutines check a QPointer before they touch it again.
 */
#include "ui/sftp/sftp_page.h"

#include "base/config.h"
#include "core/connections/background_ssh_connection.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/records/known_hosts.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "core/secrets/ssh_credential_resolver.h"
#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/connection.h"
#include "protocols/ssh/ssh_transport.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/sftp/dual_pane_widget.h"
#include "ui/sftp/refresh_coalescer.h"
#include "ui/sftp/transfers/transfer_queue.h"
#include "ui/widgets/empty_state.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QStackedWidget>
#include <QUuid>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace marivelt {

namespace {

const Logger sftp_page_log("marivelt.ui.sftp.sftp_page");
constexpr int connect_timeout_s = 15;
// How often the quit looks whether the cancelled transfers have returned.
constexpr std::chrono::milliseconds CANCEL_POLL_INTERVAL{5};
// A batch of small downloads into the folder the local pane shows re-lists it at most this
// often: once per file made it slower with every file.
constexpr std::chrono::milliseconds LOCAL_REFRESH_INTERVAL{500};

// Runs `task` and lowers the count when it ends, by an exception too; otherwise one failed cancel
// would keep close_all_async waiting until its deadline. The count is shared because that wait can
// give up and return while this coroutine is still running.
QCoro::Task<> count_down(QCoro::Task<> task, std::shared_ptr<int> pending) {
    try {
        co_await std::move(task);
    } catch (...) {
        --*pending;
        throw;
    }
    --*pending;
}

}  // namespace

SFTPPage::SFTPPage(HostManager& hosts, CredentialStore& credential_store, const IdentityManager& identities,
                   Keychain& keychain, ConnectionPool&, KnownHostsManager& known_hosts, WorkerPool& workers,
                   ConfigManager* config, HistoryManager* history, QWidget* parent)
    : QWidget(parent),
      _hosts(hosts),
      _credential_store(credential_store),
      _identities(identities),
      _keychain(keychain),
      _known_hosts(known_hosts),
      _workers(workers),
      _config(config),
      _history(history) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _tab_bar = new ConnectionTabBar(this);
    _stack = new QStackedWidget(this);
    // The empty state must stay at index 0 of the stack: close_tab switches to that index when the
    // last tab goes.
    _stack->addWidget(new EmptyState(QStringLiteral("No SFTP Sessions"),
                                     QStringLiteral("Connect to a host from the Vault to browse files."), std::nullopt,
                                     QStringLiteral("folder_open.svg"), _stack));
    _queue = new TransferQueue(this);
    layout->addWidget(_tab_bar);
    layout->addWidget(_stack, 1);
    layout->addWidget(_queue);
    connect(_tab_bar, &ConnectionTabBar::tab_selected, this, &SFTPPage::show_tab);
    connect(_tab_bar, &ConnectionTabBar::tab_close_requested, this, [this](const QString& tab_id) {
        if (confirm_close(tab_id)) close_tab(tab_id);
    });
    connect(_tab_bar, &ConnectionTabBar::new_tab_requested, this, &SFTPPage::new_session_requested);
    _transfer_handler = [this](std::shared_ptr<SFTPSession> session, const QString& direction,
                               const QString& local_path, const QString& remote_path) {
        queue_transfer(session, direction, local_path, remote_path);
    };
    // The queue knows sessions by number only, so a transfer that ends after its tab has closed
    // finds no tab here and refreshes nothing. Uploads re-list the remote side each time;
    // downloads go through the tab's coalescer.
    connect(_queue, &TransferQueue::upload_completed, this, [this](quint64 session_id) {
        if (const Tab* tab = tab_of_session(session_id); tab && tab->pane) tab->pane->refresh_remote();
    });
    connect(_queue, &TransferQueue::download_completed, this, [this](quint64 session_id) {
        if (const Tab* tab = tab_of_session(session_id); tab && tab->local_refresh) tab->local_refresh->request();
    });
}

// The body runs before the members and child widgets are destroyed, so close_all still finds the
// tabs and the queue.
SFTPPage::~SFTPPage() {
    close_all();
}

QStringList SFTPPage::tab_ids() const {
    // The ids come in the hash's order, which is unrelated to the order of the tabs on screen.
    return _tabs.keys();
}

DualPaneWidget* SFTPPage::pane(const QString& tab_id) const {
    return _tabs.contains(tab_id) ? _tabs[tab_id].pane.data() : nullptr;
}

std::shared_ptr<SFTPSession> SFTPPage::session(const QString& tab_id) const {
    return _tabs.contains(tab_id) ? _tabs[tab_id].session : nullptr;
}

std::shared_ptr<SSHConnection> SFTPPage::connection(const QString& tab_id) const {
    return _tabs.contains(tab_id) ? _tabs[tab_id].connection : nullptr;
}

// Returns before the session is open. What is caught here is a failure to look up the host or
// start the task; open_async reports its own connection failures.
void SFTPPage::open_sftp_session(std::int64_t host_id) {
    try {
        const std::optional<Host> host = _hosts.get_host(host_id);
        if (!host) {
            sftp_page_log.error("Host %d not found", static_cast<long long>(host_id));
            return;
        }
        const QString tab_id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        const QString label = host->label.isEmpty() ? host->address.value_or(QString()) : host->label;
        start_task(open_async(*host, tab_id, label));
    } catch (const std::exception& failure) {
        sftp_page_log.exception(failure, "Failed to schedule SFTP session for host %d",
                                static_cast<long long>(host_id));
        ToastManager::instance().show_toast(QStringLiteral("Failed to open SFTP session."), QStringLiteral("error"));
    }
}

// A tab is listed only after its login has succeeded, so two sessions opened at the same moment to
// one account each log in for themselves. A connection that has dropped, or whose transport is no
// longer active, is passed over and a new login is made.
std::shared_ptr<SSHConnection> SFTPPage::reusable_connection(const QString& reuse_key) const {
    for (const Tab& tab : _tabs) {
        if (tab.reuse_key != reuse_key || !tab.connection || !tab.connection->is_connected()) continue;
        const std::shared_ptr<SSHTransport> transport = tab.connection->transport();
        if (transport && transport->is_active()) return tab.connection;
    }
    return nullptr;
}

// Also writes the key by which tabs share a login: address, port, username and identity, one per
// line. Host "srv" without a port or identity, user "ana", gives "srv", "22", "ana" and "-"; a
// host that states port 22 gives the same key. Username and identity go in with one arg() call, so
// a "%4" inside a username is not replaced by the identity.
std::shared_ptr<SSHConnection> SFTPPage::create_connection(const Host& host, QString* reuse_key) const {
    const SSHCredentialResolver resolver(_credential_store, _identities, _keychain);
    const SSHCredentials credentials = resolver.resolve(host);
    *reuse_key = QStringLiteral("%1\n%2\n%3\n%4")
                     .arg(host.address.value_or(QString()))
                     .arg(host.ssh_port.value_or(22))
                     .arg(credentials.username,
                          host.ssh_identity_id ? QString::number(*host.ssh_identity_id) : QStringLiteral("-"));
    return make_background_ssh_connection(host, credentials, _known_hosts, _workers, connect_timeout_s);
}

// The parameters are taken by value because the coroutine outlives its caller's frame.
QCoro::Task<> SFTPPage::open_async(Host host, QString tab_id, QString label) {
    QPointer<SFTPPage> self = this;
    std::shared_ptr<SSHConnection> connection;
    // True only when this call made the connection. A borrowed one still serves other tabs, so the
    // failure paths below must not close it.
    bool created = false;
    std::shared_ptr<SFTPSession> session;
    QString reuse_key;
    try {
        // Built before the search because the key needs the resolved username. When an open tab's
        // login can be reused, this object is dropped without connect() being called on it.
        std::shared_ptr<SSHConnection> fresh = create_connection(host, &reuse_key);
        connection = reusable_connection(reuse_key);
        if (!connection) {
            connection = fresh;
            created = true;
            QCoro::Task<> connecting = connection->connect();
            co_await connecting;
            // The page was destroyed during the login; no tab will ever own this connection, so it
            // is closed here.
            if (!self) {
                connection->close();
                co_return;
            }
        }
        session = std::make_shared<SFTPSession>(connection->transport(), _workers);
        QCoro::Task<> opening = session->open();
        co_await opening;
    } catch (const std::exception& failure) {
        sftp_page_log.exception(failure, "Failed to open SFTP for %s", label);
        ToastManager::instance().show_toast("SFTP connection failed: " + QString::fromUtf8(failure.what()),
                                            QStringLiteral("error"));
        if (created && connection) connection->close();
        co_return;
    }
    // The same check after the session has opened: the session closes first, as it runs over the
    // connection, and a borrowed connection is left to its other users.
    if (!self) {
        QCoro::Task<> closing = session->close();
        co_await closing;
        if (created) connection->close();
        co_return;
    }
    auto* pane = new DualPaneWidget(session, label, {}, _stack);
    // The pane's signal connection must not own the session, or the session would live as long as
    // the pane. A request that arrives once the session is gone is dropped.
    std::weak_ptr<SFTPSession> weak_session = session;
    connect(pane, &DualPaneWidget::transfer_requested, this,
            [this, weak_session](const QString& direction, const QString& local_path, const QString& remote_path) {
                if (std::shared_ptr<SFTPSession> live = weak_session.lock())
                    _transfer_handler(live, direction, local_path, remote_path);
            });
    _stack->addWidget(pane);
    // The coalescer is a child of the pane, so a delayed refresh is dropped with the pane and the
    // captured pointer is not used after it.
    auto* local_refresh = new RefreshCoalescer([pane] { pane->refresh_local(); }, LOCAL_REFRESH_INTERVAL, pane);
    // The history id stays empty until the connect is recorded below. Session ids count up from 1
    // and are not used again, so a late signal of a closed tab cannot match a newer one.
    _tabs.insert(tab_id,
                 Tab{pane, session, connection, label, reuse_key, std::nullopt, _next_session_id++, local_refresh});
    _tab_bar->add_tab(tab_id, label, QStringLiteral("SFTP"), host.color_label, false);
    show_tab(tab_id);
    emit session_count_changed(tab_count());
    QPointer<DualPaneWidget> guarded = pane;
    // The tab is already on screen while the first listing loads, so the user can close it, or the
    // page can go, before this await returns.
    QCoro::Task<> listing = pane->navigate_remote();
    co_await listing;
    if (!self) co_return;
    sftp_page_log.info("SFTP session opened: %s", label);
    // Recorded only while the tab is still open: close_tab has already run for a closed one, and
    // its history entry would never get an end. The check also keeps the non-const operator[]
    // below from inserting an empty tab.
    if (_history && _tabs.contains(tab_id)) {
        try {
            _tabs[tab_id].history_id =
                _history->record_connect(host.id, label, host.address.value_or(QString()), QStringLiteral("sftp"));
        } catch (const std::exception& failure) {
            sftp_page_log.exception(failure, "Failed to open SFTP for %s", label);
            ToastManager::instance().show_toast("SFTP connection failed: " + QString::fromUtf8(failure.what()),
                                                QStringLiteral("error"));
        }
    }
}

// An unknown id, or a tab whose pane is gone, leaves the current view as it is.
void SFTPPage::show_tab(const QString& tab_id) {
    if (DualPaneWidget* shown = pane(tab_id)) _stack->setCurrentWidget(shown);
}

// Answers whether closing may go ahead. Without a config the question is always asked; with the
// setting off, or for a tab already gone, the answer is yes at once, and close_tab ignores an
// unknown id.
bool SFTPPage::confirm_close(const QString& tab_id) {
    const bool confirm = _config ? _config->get_bool("general.confirm_close_tab", true) : true;
    if (!confirm || !_tabs.contains(tab_id)) return true;
    const std::optional<TabInfo> info = _tab_bar->tab_info(tab_id);
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Close SFTP Session"),
        QStringLiteral("Close SFTP session to %1?").arg(info ? info->label : QStringLiteral("this session")),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    auto* dont_ask = new QCheckBox(QStringLiteral("Don't ask again"), &box);
    box.setCheckBox(dont_ask);
    QPointer<SFTPPage> self = this;
    const int answer = box.exec();
    if (!self) return false;
    // "Don't ask again" is stored whichever button was pressed, so No with the box ticked keeps
    // this tab but silences later questions. A failed save is logged and does not change the
    // answer.
    if (dont_ask->isChecked() && _config) {
        _config->set("general.confirm_close_tab", false);
        try {
            _config->save();
        } catch (const std::exception& failure) {
            sftp_page_log.exception(failure, "Cannot save the settings");
        }
    }
    // Events keep running while the box is open, so the tab may have been closed in the meantime.
    return answer == QMessageBox::Yes && _tabs.contains(tab_id);
}

void SFTPPage::close_tab(const QString& tab_id) {
    if (!_tabs.contains(tab_id)) return;
    // Taken out before anything else, so that signals and lookups no longer find the tab and
    // close_session does not count it as a user of its own connection.
    const Tab tab = _tabs.take(tab_id);
    // No id means that the connect was not recorded, because there is no history, recording failed
    // or the first listing had not returned.
    if (tab.history_id && _history) {
        try {
            _history->record_disconnect(*tab.history_id);
        } catch (const std::exception& failure) {
            sftp_page_log.exception(failure, "Cannot record the end of SFTP session %s", tab_id);
        }
    }
    if (tab.pane) {
        _stack->removeWidget(tab.pane);
        // Deleted from the event loop rather than here, as the close may have been set off by code
        // still running in the pane.
        tab.pane->deleteLater();
    }
    // The coroutine gets its own copy of the tab, which keeps the session and the connection alive
    // after this function returns.
    start_task(close_session(tab));
    _tab_bar->remove_tab(tab_id);
    emit session_count_changed(tab_count());
    if (_tabs.isEmpty()) _stack->setCurrentIndex(0);
}

QCoro::Task<> SFTPPage::close_session(Tab tab) {
    QPointer<SFTPPage> self = this;
    // The session's calls and its close must not overlap: stop its transfers first.
    QCoro::Task<> stopping = _queue->cancel_session(tab.session_id);
    co_await stopping;
    QCoro::Task<> closing = tab.session->close();
    co_await closing;
    // Looked up after the awaits, so tabs opened or closed meanwhile are counted correctly. With
    // tabs A and B on one login, closing A leaves the connection up and closing B ends it. If the
    // page is gone, no tab is left to share it and it is closed.
    const bool shared = self && std::any_of(self->_tabs.cbegin(), self->_tabs.cend(),
                                            [&](const Tab& other) { return other.connection == tab.connection; });
    if (!shared && tab.connection) tab.connection->close();
}

// The tabs stay in the table, as they do in close_all_async, so the destructor closes the same
// sessions again after an earlier quit call. A login shared by two tabs is closed twice in one
// pass as well. Closing a session or a connection must therefore bear being repeated.
void SFTPPage::close_all() {
    for (const QString& tab_id : _tabs.keys()) {
        Tab& tab = _tabs[tab_id];
        // Quitting does not wait: the rows end quietly and the closed session stops the worker.
        start_task(_queue->cancel_session(tab.session_id));
        start_task(tab.session->close());
        if (tab.connection) tab.connection->close();
    }
}

QCoro::Task<> SFTPPage::close_all_async(std::chrono::milliseconds bound) {
    QPointer<SFTPPage> self = this;
    // The copies keep the sessions and connections alive through the awaits, even if a tab is
    // closed in the meantime.
    const QList<Tab> tabs = _tabs.values();
    // Set to the full number before any task starts, since a cancel that finishes without
    // suspending lowers it at once.
    auto pending = std::make_shared<int>(static_cast<int>(tabs.size()));
    // All cancels are started together and share one deadline, so the wait is about `bound` in
    // total, not per tab.
    for (const Tab& tab : tabs) start_task(count_down(_queue->cancel_session(tab.session_id), pending));
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (*pending > 0 && std::chrono::steady_clock::now() < deadline) co_await QCoro::sleepFor(CANCEL_POLL_INTERVAL);
    // If the page was destroyed during the wait, its destructor has already closed these sessions.
    if (!self) co_return;
    if (*pending > 0)
        sftp_page_log.warning("%d SFTP transfer(s) still running at quit; their sessions close under them", *pending);
    for (const Tab& tab : tabs) {
        QCoro::Task<> closing = tab.session->close();
        co_await closing;
        if (tab.connection) tab.connection->close();
    }
}

void SFTPPage::transfer_finished(const SFTPSession* session, const QString& direction) {
    for (const Tab& tab : _tabs) {
        if (tab.session.get() != session || !tab.pane) continue;
        // Any direction other than "upload" counts as a download. The local pane is re-listed at
        // once here, not through the coalescer.
        if (direction == QStringLiteral("upload")) {
            tab.pane->refresh_remote();
        } else {
            tab.pane->refresh_local();
        }
    }
}

// The pointer leads into `_tabs` and holds only until the table next changes; use it at once and
// do not keep it across an await.
const SFTPPage::Tab* SFTPPage::tab_of_session(quint64 session_id) const {
    for (const Tab& tab : _tabs) {
        if (tab.session_id == session_id) return &tab;
    }
    return nullptr;
}

void SFTPPage::queue_transfer(const std::shared_ptr<SFTPSession>& session, const QString& direction,
                              const QString& local_path, const QString& remote_path) {
    // Finds the tab by the session object to learn the number the queue knows it by.
    for (const Tab& tab : _tabs) {
        // A request of a copy still walking a closed tab's folders is dropped with the tab.
        if (tab.session == session) {
            _queue->add_transfer(tab.session_id, session, direction, local_path, remote_path);
            return;
        }
    }
}

}  // namespace marivelt
