#include "ui/connections/sessions/ssh_tabs.h"

#include "protocols/ssh/connection.h"
#include "ui/connections/sessions/session_factory.h"
#include "ui/connections/sessions/ssh_password_dialog.h"
#include "ui/connections/sessions/tab_connector.h"
#include "ui/connections/sessions/terminal_user_passwords.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/tabs/tab_registry.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/widgets/toast.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QPointer>

namespace marivelt {

namespace {

const Logger ssh_tabs_log("marivelt.ui.connections.connections_page");

constexpr int DEFAULT_SSH_PORT = 22;

}  // namespace

SshTabs::SshTabs(SessionFactory& factory, TabConnector& connector, TabRegistry& tabs,
                 TerminalUserPasswords& user_passwords, TabEvents events, DialogParent dialog_parent, QObject* parent)
    : QObject(parent),
      _factory(factory),
      _connector(connector),
      _tabs(tabs),
      _user_passwords(user_passwords),
      _events(std::move(events)),
      _dialog_parent(std::move(dialog_parent)) {}

void SshTabs::open(const Host& host) {
    SessionFactory::SshCredentials credentials;
    try {
        credentials = _factory.ssh_credentials(host);
    } catch (const std::exception& failure) {
        ssh_tabs_log.exception(failure, "Cannot open %s: its credentials cannot be loaded",
                               SessionFactory::tab_label(host));
        // No tab opens to show it: the reason (a locked vault, a key that cannot be read) goes to a toast.
        ToastManager::instance().show_toast(error_text(failure), QStringLiteral("error"), 8000);
        return;
    }
    const QString tab_id = SessionFactory::new_tab_id();
    auto* terminal = _factory.terminal();
    SSHConnection* connection = _factory.ssh(tab_id, host, credentials, parent());
    wire(tab_id, connection, terminal);
    connect(terminal, &TerminalWidget::reconnect_requested, this, [this, tab_id] { _events.reconnect(tab_id); });
    _user_passwords.wire(terminal, host.id.value_or(0));
    _connector.open(tab_id, host, QStringLiteral("SSH"), host.ssh_port.value_or(DEFAULT_SSH_PORT), terminal,
                    connection);
}

void SshTabs::reconnect(const QString& tab_id, QWidget* session_widget, const Host& host) {
    auto* terminal = qobject_cast<TerminalWidget*>(session_widget);
    if (!terminal) {
        _tabs.reconnecting.remove(tab_id);
        return;
    }
    std::optional<SSHCredentials> credentials = reconnect_credentials(tab_id, host);
    if (!credentials) return;
    SSHConnection* connection = _factory.ssh(tab_id, host, *credentials, parent());
    wire(tab_id, connection, terminal);
    _connector.reconnect(tab_id, host, host.ssh_port.value_or(DEFAULT_SSH_PORT), terminal, connection);
}

void SshTabs::reconnect_panel(const QString& tab_id, SplitContainer* container, const Host& host) {
    SplitPanel* panel = _tabs.panel_holding(tab_id, _tabs.sessions.value(tab_id).connection);
    if (!container || !panel || !panel->terminal() || host.protocol != QStringLiteral("ssh")) return;
    // Failures show on the panel that still holds the ended connection.
    std::optional<SSHCredentials> credentials = reconnect_credentials(tab_id, host);
    if (!credentials) return;
    TerminalWidget* terminal = panel->terminal();
    _events.stop_monitor(tab_id);
    _connector.take_down(tab_id, terminal);

    SSHConnection* connection = _factory.ssh(tab_id, host, *credentials, parent());
    wire(tab_id, connection, terminal);
    panel->replace_connection(connection);
    _connector.reconnect(tab_id, host, host.ssh_port.value_or(DEFAULT_SSH_PORT), terminal, connection);
}

void SshTabs::forget(const QString& tab_id) {
    _refused_logins.remove(tab_id);
    _typed_passwords.remove(tab_id);
}

std::optional<SSHCredentials> SshTabs::reconnect_credentials(const QString& tab_id, const Host& host) {
    SSHCredentials credentials;
    try {
        credentials = _factory.ssh_credentials(host);
    } catch (const std::exception& failure) {
        _connector.fail_reconnect(tab_id, host, failure);
        return std::nullopt;
    }
    if (_refused_logins.contains(tab_id)) {
        std::optional<QString> typed = ask_password(credentials.username, host);
        // Cancelled: the tab stays as it was, its failure and Reconnect still shown.
        if (!typed) {
            _tabs.reconnecting.remove(tab_id);
            return std::nullopt;
        }
        _typed_passwords.insert(tab_id, *typed);
    }
    if (auto typed = _typed_passwords.constFind(tab_id); typed != _typed_passwords.constEnd())
        credentials.password = typed.value();
    return credentials;
}

std::optional<QString> SshTabs::ask_password(const QString& username, const Host& host) {
    QPointer<SshTabs> self(this);
    // On the heap: the parent window may go away while the dialog runs its own loop.
    QPointer<SshPasswordDialog> dialog =
        new SshPasswordDialog(username, host.address.value_or(QString()), _dialog_parent ? _dialog_parent() : nullptr);
    const int result = dialog->exec();
    if (!dialog) return std::nullopt;
    std::optional<QString> password;
    if (self && result == QDialog::Accepted) password = dialog->password();
    delete dialog.data();
    return password;
}

void SshTabs::wire(const QString& tab_id, SSHConnection* connection, TerminalWidget* terminal) {
    QPointer<TerminalWidget> view(terminal);
    connect(connection, &AbstractConnection::data_received, terminal, &TerminalWidget::feed);
    // A screen behind the output holds the server back, so a key's echo does not wait behind a flood.
    connect(terminal, &TerminalWidget::output_behind_changed, connection, &AbstractConnection::hold_output);
    connection->hold_output(terminal->output_behind());
    // Every handler acts only for the tab's current connection: a late signal of a
    // closed or replaced one must not touch the live session. They live on the connector,
    // which drops them when it retires the connection.
    connect(connection, &AbstractConnection::connected, &_connector, [this, tab_id, connection, view] {
        if (!_tabs.is_current(tab_id, connection)) return;
        _refused_logins.remove(tab_id);
        if (view) view->clear_overlay();
        _events.connected(tab_id, connection);
    });
    connect(connection, &AbstractConnection::disconnected, &_connector, [this, tab_id, connection] {
        if (_tabs.is_current(tab_id, connection)) _events.disconnected(tab_id);
    });
    connect(connection, &AbstractConnection::error, &_connector, [this, tab_id, connection](const QString& message) {
        if (!_tabs.is_current(tab_id, connection)) return;
        if (connection->login_refused()) {
            _refused_logins.insert(tab_id);
            // A typed password the server refused is no better than the stored one.
            _typed_passwords.remove(tab_id);
        }
        _connector.show_error(tab_id, message);
    });
    connect(terminal, &TerminalWidget::input_ready, connection, &AbstractConnection::send);
    connect(terminal, &TerminalWidget::size_changed, connection, &AbstractConnection::resize);
    // A reused terminal reports no change of size: the new connection starts at the grid it shows now.
    connection->resize(terminal->columns(), terminal->rows());
}

}  // namespace marivelt
