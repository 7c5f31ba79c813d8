#pragma once

#include "core/models/host.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>

class QStackedWidget;
class QWidget;

namespace marivelt {

class AbstractConnection;
class ConnectionPool;
class ConnectionTabBar;
class HistoryManager;
class HostManager;
class HostKeyQuestions;
struct TabRegistry;

// Brings the connection of a page's tab up and takes it down again: a new session's tab is added and
// connects, a reconnecting tab connects anew, a session that came up gets its history row, and one that
// did not shows why on its tab; a connection that ended before its session came up is recorded as a
// failed connect. Whatever an attempt brings after its tab was closed or reconnected is dropped. The openers wire the
// handlers of a tab's connection with this object as their context, so retiring the connection drops them all.
class TabConnector : public QObject {
    Q_OBJECT
public:
    TabConnector(TabRegistry& tabs, ConnectionTabBar& tab_bar, QStackedWidget& stack, ConnectionPool& pool,
                 HostKeyQuestions& host_keys, HistoryManager* history, HostManager* hosts, QObject* parent = nullptr);

    // A new tab showing `view`: registered with its connection, added to the bar, brought to the front
    // and focused, and connecting to `port` with "Connecting to ..." on it.
    void open(const QString& tab_id, const Host& host, const QString& badge, int port, QWidget* view,
              AbstractConnection* connection);

    // The tab gone: its connection retired, its view deleted, and nothing of it left in the registries.
    void close(const QString& tab_id);

    // The tab's connection as it goes down for a reconnect: its history row closed, the connection
    // retired (with `view`'s links to it) and out of the registry; the tab counts as reconnecting.
    void take_down(const QString& tab_id, QWidget* view);
    // The tab's rebuilt connection: registered, "Reconnecting to ..." shown on `view`, and connecting.
    void reconnect(const QString& tab_id, const Host& host, int port, QWidget* view, AbstractConnection* connection);
    // A reconnect whose credentials cannot be loaded: ended, and why shown on the tab.
    void fail_reconnect(const QString& tab_id, const Host& host, const std::exception& failure);

    // On the view that shows the tab's own connection; for a split tab, the panel that holds it.
    void show_overlay(const QString& tab_id, const QString& text, const QString& color, bool show_reconnect);
    // An error of the tab's connection, shown unless the tab is reconnecting or gone.
    void show_error(const QString& tab_id, const QString& message);

    void close_history_row(const QString& tab_id);
    // Closes a connection no tab uses any more and drops what was wired to it here and from `view`.
    void retire(AbstractConnection* connection, QWidget* view);

private:
    void connect_tab(const QString& tab_id, AbstractConnection* connection, const Host& host);
    // A connection whose connect() returned before its session is up: the session counts, with its
    // history row, once it is up; a connection that ends before that is recorded as a failed connect.
    void await_session(const QString& tab_id, AbstractConnection* connection, const Host& host);
    // The tab's session is up: the host's count and the history row.
    void session_up(const QString& tab_id, const Host& host);
    QCoro::Task<> connect_async(QString tab_id, QPointer<AbstractConnection> connection, Host host);

    TabRegistry& _tabs;
    ConnectionTabBar& _tab_bar;
    QStackedWidget& _stack;
    ConnectionPool& _pool;
    HostKeyQuestions& _host_keys;
    HistoryManager* _history;
    HostManager* _hosts;
};

// Counts a session of the host that came up; a failure to write it is only logged.
void note_connect(HostManager* hosts, const Host& host);

}  // namespace marivelt
