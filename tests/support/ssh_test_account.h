#pragma once

#include <QString>

namespace marivelt::test {

// The local account the SSH servers of the tests log in that read the user's own
// ~/.ssh/authorized_keys (dropbear, tinysshd): the account of the sshd fixture, created on
// first use with its known password. Each instance makes a client key of its own in a
// directory of the caller and authorises it until the destructor takes it out again, so
// test processes running at once neither see nor remove each other's keys.
//
// Only a root run can do this; elsewhere prepare() fails and the caller skips.
class SshTestAccount {
public:
    SshTestAccount() = default;
    ~SshTestAccount();

    SshTestAccount(const SshTestAccount&) = delete;
    SshTestAccount& operator=(const SshTestAccount&) = delete;

    // Creates the account when needed and an authorised Ed25519 client key in `key_dir`.
    bool prepare(const QString& key_dir);
    QString error() const { return _error; }

    QString user() const;
    QString password() const;
    QString home() const { return _home; }
    // An unencrypted OpenSSH Ed25519 private key; its public half sits beside it (".pub").
    QString client_key_path() const { return _key_path; }

private:
    bool change_authorized_keys(const QByteArray& add, const QByteArray& remove);

    QString _error;
    QString _home;
    QString _key_path;
    QByteArray _authorized_line;
};

}  // namespace marivelt::test
