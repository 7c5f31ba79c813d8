#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace marivelt {

class ConfigManager;
class ConnectionPool;
class ConnectionTabBar;
class CredentialStore;
class IdentityManager;
class DualPaneWidget;
class RefreshCoalescer;
class HistoryManager;
class HostManager;
class Keychain;
class KnownHostsManager;
class SFTPSession;
class SSHConnection;
class TransferQueue;
class WorkerPool;
struct Host;

// The file-transfer page: one tab per SFTP session, each a dual pane over its own
// session; tabs to the same account on the same server share one login.
class SFTPPage : public QWidget {
    Q_OBJECT
public:
    // Runs one requested file transfer. The default queues it on the page's transfer queue, which
    // refreshes the receiving side when it ends.
    using TransferHandler = std::function<void(std::shared_ptr<SFTPSession> session, const QString& direction,
                                               const QString& local_path, const QString& remote_path)>;

    SFTPPage(HostManager& hosts, CredentialStore& credential_store, const IdentityManager& identities,
             Keychain& keychain, ConnectionPool& pool, KnownHostsManager& known_hosts, WorkerPool& workers,
             ConfigManager* config = nullptr, HistoryManager* history = nullptr, QWidget* parent = nullptr);
    ~SFTPPage() override;

    void open_sftp_session(std::int64_t host_id);
    // Closes every tab's session and connection without asking (quit).
    void close_all();
    // The quit's orderly form: cancels every transfer, gives their workers up to `bound`
    // to return, then closes every session and connection. A worker still busy then
    // fails on its closed session.
    QCoro::Task<> close_all_async(std::chrono::milliseconds bound = std::chrono::seconds(2));

    int tab_count() const { return static_cast<int>(_tabs.size()); }
    QStringList tab_ids() const;
    DualPaneWidget* pane(const QString& tab_id) const;
    std::shared_ptr<SFTPSession> session(const QString& tab_id) const;
    std::shared_ptr<SSHConnection> connection(const QString& tab_id) const;
    ConnectionTabBar* tab_bar() const { return _tab_bar; }
    TransferQueue* transfer_queue() const { return _queue; }
    void set_transfer_handler(TransferHandler handler) { _transfer_handler = std::move(handler); }
    // Refreshes the side a finished transfer of `session` wrote to; nothing when its tab has closed.
    void transfer_finished(const SFTPSession* session, const QString& direction);

    // Removes the tab at once; its session closes once the queue has stopped its transfers.
    void close_tab(const QString& tab_id);

signals:
    void new_session_requested();
    void session_count_changed(int count);

private:
    struct Tab {
        QPointer<DualPaneWidget> pane;
        std::shared_ptr<SFTPSession> session;
        std::shared_ptr<SSHConnection> connection;
        QString label;
        QString reuse_key;
        std::optional<std::int64_t> history_id;
        quint64 session_id = 0;  // names the session in the transfer queue
        // Finished downloads re-list the local pane through it; it ends with the pane.
        QPointer<RefreshCoalescer> local_refresh;
    };

    QCoro::Task<> open_async(Host host, QString tab_id, QString label);
    std::shared_ptr<SSHConnection> reusable_connection(const QString& reuse_key) const;
    std::shared_ptr<SSHConnection> create_connection(const Host& host, QString* reuse_key) const;
    void show_tab(const QString& tab_id);
    void queue_transfer(const std::shared_ptr<SFTPSession>& session, const QString& direction,
                        const QString& local_path, const QString& remote_path);
    // The open tab whose session the queue names `session_id`; null when it has closed.
    const Tab* tab_of_session(quint64 session_id) const;
    QCoro::Task<> close_session(Tab tab);
    bool confirm_close(const QString& tab_id);

    HostManager& _hosts;
    CredentialStore& _credential_store;
    const IdentityManager& _identities;
    Keychain& _keychain;
    KnownHostsManager& _known_hosts;
    WorkerPool& _workers;
    ConfigManager* _config;
    HistoryManager* _history;
    ConnectionTabBar* _tab_bar;
    QStackedWidget* _stack;
    TransferQueue* _queue;
    QHash<QString, Tab> _tabs;
    quint64 _next_session_id = 1;
    TransferHandler _transfer_handler;
};

}  // namespace marivelt
