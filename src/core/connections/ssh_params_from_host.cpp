/*
 * Translates a stored host, its credentials and the options of one login into the parameters an
 * SSH connection takes, with defaults for values the host leaves unset.
 */
#include "core/connections/ssh_params_from_host.h"

#include "core/models/host.h"
#include "core/secrets/ssh_credential_resolver.h"
#include "protocols/ssh/private_key.h"

#include <libssh/libssh.h>

#include <utility>

namespace marivelt {

SSHConnection::Parameters ssh_params_from_host(const Host& host, const SSHCredentials& credentials,
                                               SshLoginOptions options) {
    SSHConnection::Parameters parameters;
    parameters.hostname = host.address.value_or(QString());
    parameters.port = host.ssh_port.value_or(22);
    parameters.username = credentials.username;
    parameters.password = credentials.password;
    // The duplicate gets an owner of its own; adopting the original pointer would have two owners
    // free the same key. Without a key, pkey keeps its default.
    if (credentials.key) parameters.pkey = PrivateKey::adopt(ssh_key_dup(credentials.key.get()));
    parameters.keep_alive = host.ssh_keep_alive.value_or(60);
    parameters.compression = host.ssh_compression;
    parameters.open_shell = options.terminal;
    // The host's flag is not enough by itself: a tunnel to a host with agent forwarding enabled
    // still gets false here.
    parameters.agent_forwarding = options.terminal && host.ssh_agent_forwarding;
    parameters.x11_forwarding = options.terminal && host.ssh_x11_forwarding;
    // options was passed by value, so its members can be moved out without touching the caller's;
    // term_type must not be read after this.
    parameters.term_type = std::move(options.term_type);
    parameters.timeout = options.timeout_s;
    parameters.host_key_callback = std::move(options.host_key_callback);
    return parameters;
}

}  // namespace marivelt
