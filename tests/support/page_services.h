/*
 * Sets up record managers, a credential store and pools over one temporary folder and one
 * database, so that a test can hand them to a page and fill them with hosts. The constructor
 * initializes the database, unlocks the store with a master password, then builds the managers on
 * top of both. The add methods write through those managers and return the ids of the new rows. A
 * free function turns a terminal's visible rows into one string to compare.
 */
#pragma once

#include "base/config.h"
#include "core/connections/connection_pool.h"
#include "core/database/database.h"
#include "core/models/host.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/records/host_user_password_manager.h"
#include "core/records/identity_manager.h"
#include "core/records/known_hosts.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "support/fast_key_derivation.h"
#include "support/sshd_fixture.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "utils/worker_pool.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>

namespace marivelt::test {

// The services a connections page is built over, on a fresh database and settings folder, with a vault
// whose key is derived quickly.
struct PageServices : FastKeyDerivation {
    // Declared first because the database path comes from it. Members are destroyed in reverse
    // order, so the folder is removed after the managers and the database are gone.
    QTemporaryDir dir;
    Database db{dir.filePath("marivelt.db")};
    // The pointers are null until the constructor body fills them, which lets db.initialize() run
    // before the first of them is built.
    std::unique_ptr<CredentialStore> store;
    std::unique_ptr<IdentityManager> identities;
    std::unique_ptr<HostUserPasswordManager> user_passwords;
    std::unique_ptr<Keychain> keychain;
    std::unique_ptr<HostManager> hosts;
    std::unique_ptr<KnownHostsManager> known_hosts;
    std::unique_ptr<HistoryManager> history;
    std::unique_ptr<ConfigManager> config;
    ConnectionPool pool;
    WorkerPool workers;

    PageServices() {
        db.initialize();
        store = std::make_unique<CredentialStore>(db, dir.filePath("vault.key"));
        store->set_master_password(QStringLiteral("master"));
        identities = std::make_unique<IdentityManager>(db, *store);
        user_passwords = std::make_unique<HostUserPasswordManager>(db, *store);
        keychain = std::make_unique<Keychain>(db, *store);
        hosts = std::make_unique<HostManager>(db);
        known_hosts = std::make_unique<KnownHostsManager>(db);
        history = std::make_unique<HistoryManager>(db);
        config = std::make_unique<ConfigManager>(dir.filePath("data"));
    }

    // The address is fixed to loopback, so hosts of one protocol differ by label and port. An
    // omitted identity or color stays unset.
    std::int64_t add_host(const QString& label, const QString& protocol, int port,
                          std::optional<std::int64_t> identity = std::nullopt,
                          std::optional<QString> color = std::nullopt) {
        Host host;
        host.label = label;
        host.address = QStringLiteral("127.0.0.1");
        host.protocol = protocol;
        host.ssh_port = port;
        host.ssh_identity_id = identity;
        host.color_label = color;
        return hosts->create_host(host);
    }

    struct SshdHost {
        std::int64_t identity = 0;
        std::int64_t host = 0;
    };
    // A password identity for the sshd's test user, a host "box" that logs in with it, and the sshd's
    // host key trusted.
    SshdHost add_sshd_host(const SshdFixture& sshd) {
        SshdHost added;
        // The identity comes first because its id goes into the host row.
        added.identity = identities->create_identity(QStringLiteral("test"), sshd.user(), QStringLiteral("password"),
                                                     sshd.password());
        added.host = add_host(QStringLiteral("box"), QStringLiteral("ssh"), sshd.port(), added.identity);
        known_hosts->add_host_key(sshd.host(), sshd.port(), QStringLiteral("ssh-ed25519"),
                                  sshd.host_key_fingerprints().value(0));
        return added;
    }
};

// What the terminal shows, one line of text per row.
inline QString screen_text(const TerminalWidget& terminal) {
    QString text;
    // The last row also ends in a newline: rows "ab" and "cd" give "ab\ncd\n".
    for (const terminal::Line& line : terminal.visible_lines()) text += line.text(terminal.columns()) + '\n';
    return text;
}

}  // namespace marivelt::test
