/*
 * Builds an SSH connection that must settle the server's host key without asking a user.
 * make_background_ssh_connection sets the login options, gives them a callback that consults the
 * known hosts, and has ssh_params_from_host merge them with the host and credentials. The callback
 * holds known_hosts by reference, so that object must live as long as the connection can still
 * call it.
 */
#include "core/connections/background_ssh_connection.h"

#include "core/connections/ssh_params_from_host.h"
#include "core/records/known_hosts.h"
#include "protocols/ssh/connection.h"
#include "protocols/ssh/host_key_verify_callback.h"
#include "utils/errors.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger background_ssh_connection_log("marivelt.core.background_ssh_connection");

// A mismatch gets its own warning; any other status is worded as a key not trusted yet. The caller
// deals with MATCH before coming here.
QString untrusted_host_key_text(const QString& hostname, int port, HostKeyStatus status) {
    const QString address = QStringLiteral("%1:%2").arg(hostname).arg(port);
    if (status == HostKeyStatus::MISMATCH) {
        return QStringLiteral(
                   "The host key of %1 has changed since it was trusted, which can mean that someone "
                   "is intercepting the connection: open a terminal to this host to check the new key.")
            .arg(address);
    }
    return QStringLiteral(
               "The host key of %1 is not trusted yet: open a terminal to this host once to check and "
               "accept its key.")
        .arg(address);
}

}  // namespace

std::shared_ptr<SSHConnection> make_background_ssh_connection(const Host& host, const SSHCredentials& credentials,
                                                              KnownHostsManager& known_hosts, WorkerPool& workers,
                                                              int timeout_s) {
    // terminal keeps its default of false, and that alone turns off the shell and both kinds of
    // forwarding in ssh_params_from_host.
    SshLoginOptions options;
    options.timeout_s = timeout_s;
    // Runs on the connecting worker. Nobody is there to ask, so a key that is not trusted yet or has
    // changed fails the connect with a message that says which, and what to do.
    options.host_key_callback = HostKeyVerifyCallback(
        [&known_hosts](const QString& hostname, int port, const QString& key_type, const QString& fingerprint) {
            HostKeyStatus status;
            try {
                status = known_hosts.verify_host_key(hostname, port, key_type, fingerprint);
            } catch (const std::exception& failure) {
                background_ssh_connection_log.exception(failure, "Cannot check the host key of %s:%d", hostname, port);
                // A failed lookup counts as a refusal, never as trust; the cause goes to the log
                // only.
                return false;
            }
            if (status == HostKeyStatus::MATCH) return true;
            // Thrown outside the try block above, whose handler would otherwise swallow the text
            // and return a bare false.
            throw IoError(untrusted_host_key_text(hostname, port, status));
        });
    // deleteLater leaves the deletion to the event loop of the connection's thread, so the object
    // can outlive its last shared_ptr for a short while.
    return std::shared_ptr<SSHConnection>(
        new SSHConnection(ssh_params_from_host(host, credentials, std::move(options)), workers),
        [](SSHConnection* connection) { connection->deleteLater(); });
}

}  // namespace marivelt
