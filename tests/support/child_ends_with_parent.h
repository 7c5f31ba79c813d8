#pragma once

#include <QProcess>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace marivelt::test {

// A server a fixture starts must not outlive a test process that was killed or hung past
// its timeout: its destructor then never runs, and the server would hold its port and
// files for good. Called in the child between fork and exec. The signal comes when the
// thread that started the child ends, so fixtures start their servers from the test's
// main thread. A parent that died before the call is seen as a changed parent pid.
inline void end_with_parent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
}

// The same for a server started by QProcess.
inline void end_with_parent(QProcess& process) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { end_with_parent(parent); });
}

}  // namespace marivelt::test
