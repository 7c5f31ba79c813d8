#include "core/connections/background_ssh_connection.h"

#include "core/models/host.h"
#include "core/records/known_hosts.h"
#include "core/secrets/ssh_credential_resolver.h"
#include "protocols/ssh/connection.h"
#include "protocols/ssh/host_key_verify_callback.h"
#include "utils/logger.h"

#include <libssh/libssh.h>

namespace marivelt {

namespace {
const Logger background_ssh_connection_log("marivelt.core.background_ssh_connection");
}

std::shared_ptr<SSHConnection> make_background_ssh_connection(const Host& host, const SSHCredentials& credentials,
                                                              KnownHostsManager& known_hosts, WorkerPool& workers,
                                                              int timeout_s) {
    SSHConnection::Parameters parameters;
    parameters.hostname = host.address.value_or(QString());
    parameters.port = host.ssh_port.value_or(22);
    parameters.username = credentials.username;
    parameters.password = credentials.password;
    if (credentials.key) parameters.pkey = PrivateKey::adopt(ssh_key_dup(credentials.key.get()));
    parameters.keep_alive = host.ssh_keep_alive.value_or(60);
    parameters.compression = host.ssh_compression;
    parameters.agent_forwarding = false;
    parameters.x11_forwarding = false;
    parameters.open_shell = false;
    parameters.timeout = timeout_s;
    // Runs on the connecting worker.
    parameters.host_key_callback = HostKeyVerifyCallback(
        [&known_hosts](const QString& hostname, int port, const QString& key_type, const QString& fingerprint) {
            try {
                return known_hosts.verify_host_key(hostname, port, key_type, fingerprint) == HostKeyStatus::MATCH;
            } catch (const std::exception& failure) {
                background_ssh_connection_log.exception(failure, "Cannot check the host key of %s:%d", hostname, port);
                return false;
            }
        });
    return std::shared_ptr<SSHConnection>(new SSHConnection(std::move(parameters), workers),
                                          [](SSHConnection* connection) { connection->deleteLater(); });
}

}  // namespace marivelt
