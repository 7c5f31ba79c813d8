/*
 * Starts sshd or proftpd for a peer and answers the other calls from whichever fixture exists,
 * asking for sshd first. A fixture that failed to start is kept, so log() can still show what its
 * server wrote. Before start(), folder() and log() are empty.
 */
#include "support/sftp_peer_server.h"

#include "protocols/ssh/host_key_verify_callback.h"
#include "protocols/ssh/private_key.h"

#include <libssh/libssh.h>

namespace marivelt::test {

bool SftpPeerServer::start(const SftpPeer& peer) {
    if (peer.server == SftpPeer::Server::openssh) {
        _sshd = std::make_unique<SshdFixture>();
        if (_sshd->start()) return true;
        _error = _sshd->error();
        return false;
    }
    ProftpdSftpFixture::Options options;
    options.posix_rename = peer.posix_rename;
    options.deny_renames = peer.deny_renames;
    _proftpd = std::make_unique<ProftpdSftpFixture>(options);
    if (_proftpd->start()) return true;
    _error = _proftpd->error();
    return false;
}

SSHConnection::Parameters SftpPeerServer::parameters() const {
    SSHConnection::Parameters parameters;
    parameters.host_key_callback =
        HostKeyVerifyCallback([](const QString&, int, const QString&, const QString&) { return true; });
    parameters.open_shell = false;
    if (_sshd) {
        parameters.hostname = _sshd->host();
        parameters.port = _sshd->port();
        parameters.username = _sshd->user();
        // Looks for default keys inside the fixture's own directory, so the keys of the account
        // running the tests play no part in the login.
        parameters.key_directory = _sshd->dir() + "/no-default-keys";
        ssh_key key = nullptr;
        // If the import fails, the parameters come back without a key and nothing is reported
        // here; a test sees it only when it logs in.
        if (ssh_pki_import_privkey_file(_sshd->client_key_path().toLocal8Bit().constData(), nullptr, nullptr, nullptr,
                                        &key) == SSH_OK) {
            parameters.pkey = PrivateKey::adopt(key);
        }
    } else if (_proftpd) {
        parameters.hostname = _proftpd->host();
        parameters.port = _proftpd->port();
        parameters.username = _proftpd->user();
        parameters.password = _proftpd->password();
        parameters.key_directory = _proftpd->dir() + "/no-default-keys";
    }
    return parameters;
}

QString SftpPeerServer::folder() const {
    return _sshd ? _sshd->scratch_dir() : _proftpd ? _proftpd->scratch_dir() : QString();
}

QByteArray SftpPeerServer::log() const {
    return _sshd ? _sshd->server_log() : _proftpd ? _proftpd->server_log() : QByteArray();
}

}  // namespace marivelt::test
