#pragma once

#include "protocols/ssh/connection.h"
#include "protocols/ssh/host_key_verify_callback.h"

#include <QString>

#include <optional>

namespace marivelt {

struct Host;
struct SSHCredentials;

// What sets one kind of SSH login to a host apart from another.
struct SshLoginOptions {
    // A terminal gets a shell on a pty of `term_type` and follows the host's agent and X11 flags. Any
    // other login (tunnels, SFTP) opens no shell, never offers the agent's keys and never asks for X11.
    bool terminal = false;
    QString term_type = QStringLiteral("xterm-256color");
    int timeout_s = 15;
    std::optional<HostKeyVerifyCallback> host_key_callback;  // absent: every host key is refused
};

// The parameters of an SSH login to `host` with `credentials`: the stored address and port (22 when
// none is stored), the user name, the password, a copy of the key (the keychain keeps its own),
// keep-alive (60 s when none is stored) and compression; the rest as `options` say.
SSHConnection::Parameters ssh_params_from_host(const Host& host, const SSHCredentials& credentials,
                                               SshLoginOptions options);

}  // namespace marivelt
