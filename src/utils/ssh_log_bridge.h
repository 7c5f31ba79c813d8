#pragma once

#include "utils/logger.h"

#include <string_view>

namespace marivelt {

// Routes libssh's own log output into the channel "libssh" for the calling thread.
// libssh keeps its log level and callback per thread, so every thread that calls
// into libssh (connect workers, readers, monitors, tunnels) calls this first; it is
// cheap and may be called again. Only libssh's warnings pass: those that are routine parts of every
// connect as debug lines, the others as warnings.
void install_ssh_log_bridge();

// The level a libssh line of that priority is logged at.
LogLevel ssh_log_level_for(int priority, std::string_view line);

}  // namespace marivelt
