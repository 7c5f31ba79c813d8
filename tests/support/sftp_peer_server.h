#pragma once

#include "protocols/ssh/connection.h"
#include "support/proftpd_sftp_fixture.h"
#include "support/sshd_fixture.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace marivelt::test {

// One of the SFTP servers people run, for tests that go over a table of them.
struct SftpPeer {
    enum class Server { openssh, proftpd };

    const char* name;
    Server server = Server::openssh;
    // proftpd only: whether it offers posix-rename and whether it denies every rename.
    bool posix_rename = true;
    bool deny_renames = false;
};

inline void PrintTo(const SftpPeer& peer, std::ostream* out) {
    *out << peer.name;
}

// Gives a parameterised test's cases their peer's name.
inline std::string peer_name(const ::testing::TestParamInfo<SftpPeer>& info) {
    return info.param.name;
}

// The server of one SftpPeer, started on 127.0.0.1 for one test and stopped with it.
class SftpPeerServer {
public:
    // False with error() set when this machine cannot run it.
    bool start(const SftpPeer& peer);
    QString error() const { return _error; }
    // How to log in: the key for sshd, the password for proftpd; every host key is accepted.
    SSHConnection::Parameters parameters() const;
    // A folder the login owns, which the tests may fill.
    QString folder() const;
    QByteArray log() const;

private:
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<ProftpdSftpFixture> _proftpd;
    QString _error;
};

}  // namespace marivelt::test
