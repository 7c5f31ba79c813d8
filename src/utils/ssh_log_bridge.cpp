#include "utils/ssh_log_bridge.h"

#include "utils/logger.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstring>

namespace marivelt {

namespace {

// libssh reports "nothing waiting" of a channel-open look-up as a warning; it is the
// normal answer while a remote forward listens.
bool is_routine(const char* buffer) {
    return buffer && std::strstr(buffer, "No channel request of this type from server");
}

void forward(int priority, const char* /*function*/, const char* buffer, void* /*userdata*/) {
    // libssh's WARNING is its only level of real problems; the others are tracing.
    static const Logger log(SSH_LIBRARY_CHANNEL);
    const LogLevel level = priority <= SSH_LOG_WARNING && !is_routine(buffer) ? LogLevel::Warning : LogLevel::Debug;
    if (log.is_enabled_for(level)) log.log(level, buffer ? buffer : "");
}

}  // namespace

void install_ssh_log_bridge() {
    ssh_set_log_callback(forward);
    ssh_set_log_level(SSH_LOG_WARNING);
}

}  // namespace marivelt
