#include "utils/ssh_log_bridge.h"

#include "utils/logger.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <string>
#include <string_view>

namespace marivelt {

namespace {

// Lines libssh writes at its warning level on every ordinary connect: its "rare" level is the same number,
// so they would read as problems. Each is matched by the start of the line ("function: text").
constexpr std::string_view ROUTINE_LINES[] = {
    // The connect itself succeeded.
    "socket_callback_connected: Socket connection callback:",
    // The "none" probe that lists the server's methods; a real refusal is reported by the authentication.
    "ssh_packet_userauth_failure: Access denied for 'none'.",
    // The host-key announcement OpenSSH sends after the login, which this libssh does not parse.
    "ssh_packet_global_request: Invalid SSH_MSG_GLOBAL_REQUEST packet",
    // A refused channel-open fails the call that asked for it, which reports it; the keep-alive probe
    // of servers that do not answer keep-alives is refused every interval.
    "ssh_packet_channel_open_fail: Channel opening failure",
    // Servers that know no keep-alive (tinysshd) answer it so; the answer is what keeps the link alive.
    "ssh_packet_unimplemented: Received SSH_MSG_UNIMPLEMENTED",
};

}  // namespace

LogLevel ssh_log_level_for(int priority, std::string_view line) {
    if (priority > SSH_LOG_WARNING) return LogLevel::Debug;
    for (std::string_view routine : ROUTINE_LINES) {
        if (line.substr(0, routine.size()) == routine) return LogLevel::Debug;
    }
    // OpenSSH answers our keep-alive with a request failure: the answer is what keeps the link alive.
    if (line.find("Global request keepalive@openssh.com failed") != std::string_view::npos) return LogLevel::Debug;
    // Looking for a forwarded channel while a remote forward listens finds none most of the time.
    if (line.find("No channel request of this type from server") != std::string_view::npos) return LogLevel::Debug;
    return LogLevel::Warning;
}

namespace {

void forward(int priority, const char* /*function*/, const char* buffer, void* /*userdata*/) {
    static const Logger ssh_log_bridge_log(SSH_LIBRARY_CHANNEL);
    const std::string_view line = buffer ? buffer : "";
    const LogLevel level = ssh_log_level_for(priority, line);
    if (ssh_log_bridge_log.is_enabled_for(level)) ssh_log_bridge_log.log(level, std::string(line));
}

}  // namespace

void install_ssh_log_bridge() {
    ssh_set_log_callback(forward);
    ssh_set_log_level(SSH_LOG_WARNING);
}

}  // namespace marivelt
