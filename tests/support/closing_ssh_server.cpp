/*
 * Runs a loopback SSH server that sends a client one fixed output and then drops the connection. A
 * single thread polls the listener and serves clients one after another. For each, serve_one()
 * makes a new host key, completes the key exchange and answers requests until an exec or shell
 * starts the session. Output, exit status 0, end of file and close then go out, and the socket is
 * shut down at once, so the client sees the connection end around its own close.
 */
#include "support/closing_ssh_server.h"

#include "support/tcp_peers.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace marivelt::test {

ClosingSshServer::ClosingSshServer(QByteArray output) : _output(std::move(output)) {
    _listener = listen_loopback();
    // Without a listener no thread is started, and the destructor skips both the join and the
    // close.
    if (_listener < 0) return;
    _port = port_of(_listener);
    _thread = std::thread([this] { serve(); });
}

ClosingSshServer::~ClosingSshServer() {
    // Set before the join, because serve() checks the flag between polls of at most 100 ms; a
    // client being served is finished first. The listener is closed only after the join, since the
    // thread polls it until then.
    _stopping = true;
    if (_thread.joinable()) _thread.join();
    if (_listener >= 0) ::close(_listener);
}

void ClosingSshServer::serve() {
    while (!_stopping.load()) {
        pollfd waiting{_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        const int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) serve_one(client);
    }
}

void ClosingSshServer::serve_one(int client) {
    ssh_key host_key = nullptr;
    ssh_bind bind = ssh_bind_new();
    ssh_session session = ssh_new();
    ssh_channel channel = nullptr;
    bool started = false;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &host_key) == SSH_OK &&
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, host_key) == SSH_OK &&
        ssh_bind_accept_fd(bind, session, client) == SSH_OK && ssh_handle_key_exchange(session) == SSH_OK) {
        host_key = nullptr;  // the bind owns it now
        // Every login succeeds, the first channel is taken, and its exec or shell request starts the
        // session; pty and environment requests are granted on the way.
        while (!started) {
            ssh_message message = ssh_message_get(session);
            if (!message) break;
            const int type = ssh_message_type(message);
            const int subtype = ssh_message_subtype(message);
            if (type == SSH_REQUEST_AUTH) {
                ssh_message_auth_reply_success(message, 0);
            } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && !channel) {
                channel = ssh_message_channel_request_open_reply_accept(message);
            } else if (type == SSH_REQUEST_CHANNEL && channel) {
                ssh_message_channel_request_reply_success(message);
                started = subtype == SSH_CHANNEL_REQUEST_EXEC || subtype == SSH_CHANNEL_REQUEST_SHELL;
            } else {
                ssh_message_reply_default(message);
            }
            ssh_message_free(message);
        }
    }
    if (started) {
        ssh_channel_write(channel, _output.constData(), static_cast<uint32_t>(_output.size()));
        ssh_channel_request_send_exit_status(channel, 0);
        ssh_channel_send_eof(channel);
        ssh_channel_close(channel);
        // Gone before the client could answer the close.
        ::shutdown(client, SHUT_RDWR);
    }
    if (host_key) ssh_key_free(host_key);
    ssh_free(session);  // frees the channel
    ssh_bind_free(bind);
}

}  // namespace marivelt::test
