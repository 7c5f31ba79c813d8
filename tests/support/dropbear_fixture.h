#pragma once

#include "support/ssh_test_account.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace marivelt::test {

class ForkedProcess;

// A dropbear server (an SSH transport of its own, not OpenSSH's) on 127.0.0.1 at a free
// port, logging in the test account with its password or a client key of this run; its
// SFTP subsystem is the system's sftp-server. Stopped and removed by the destructor.
//
//     DropbearFixture dropbear;
//     if (!dropbear.start()) GTEST_SKIP() << dropbear.error();
class DropbearFixture {
public:
    DropbearFixture();
    // Further command-line options, for example {"-j"} (no local forwarding).
    explicit DropbearFixture(QStringList extra_arguments);
    ~DropbearFixture();

    DropbearFixture(const DropbearFixture&) = delete;
    DropbearFixture& operator=(const DropbearFixture&) = delete;

    bool start();
    void stop();
    QString error() const { return _error; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return _port; }
    QString user() const { return _account.user(); }
    QString password() const { return _account.password(); }
    QString client_key_path() const { return _account.client_key_path(); }
    QString dir() const { return _dir ? _dir->path() : QString(); }
    QByteArray server_log() const;

private:
    QStringList _extra_arguments;
    std::unique_ptr<QTemporaryDir> _dir;
    SshTestAccount _account;
    std::unique_ptr<ForkedProcess> _server;
    QString _error;
    int _port = 0;
};

}  // namespace marivelt::test
