#pragma once

#include <QList>
#include <QObject>

#include <cstdint>
#include <optional>

class QWidget;

namespace marivelt {

class CredentialStore;
class HostUserPasswordManager;
class TerminalWidget;
struct TabRegistry;
struct TerminalUserPassword;

// The user passwords a terminal's menu offers for its host: listed from the vault, pasted into that
// terminal's own connection only, and managed in the user passwords dialog.
class TerminalUserPasswords : public QObject {
    Q_OBJECT
public:
    // `dialog_parent` is the widget the manage dialog opens over.
    TerminalUserPasswords(CredentialStore& credential_store, HostUserPasswordManager& user_passwords, TabRegistry& tabs,
                          QWidget& dialog_parent, QObject* parent = nullptr);

    // Fills the terminal's menu for `host_id` and answers its paste and manage requests.
    void wire(TerminalWidget* terminal, std::int64_t host_id);

private:
    // The host's entries, or none when the vault cannot list them.
    std::optional<QList<TerminalUserPassword>> entries_of(std::int64_t host_id) const;
    void paste(TerminalWidget* terminal, int entry_id);
    void manage(std::int64_t host_id);
    void refresh_host(std::int64_t host_id);

    CredentialStore& _credential_store;
    HostUserPasswordManager& _user_passwords;
    TabRegistry& _tabs;
    QWidget& _dialog_parent;
};

}  // namespace marivelt
