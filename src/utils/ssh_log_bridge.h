#pragma once

namespace marivelt {

// Routes libssh's own log output into the channel "libssh" for the calling thread.
// libssh keeps its log level and callback per thread, so every thread that calls
// into libssh (connect workers, readers, monitors, tunnels) calls this first; it is
// cheap and may be called again. Only warnings and above pass.
void install_ssh_log_bridge();

}  // namespace marivelt
