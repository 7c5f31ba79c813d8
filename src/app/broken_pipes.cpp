/*
 * Queries the SIGPIPE action in force and installs an empty handler unless it is SIG_IGN; on other
 * platforms than Unix it does nothing.
 */
#include "app/broken_pipes.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace marivelt {

namespace {

#ifdef Q_OS_UNIX
extern "C" void on_broken_pipe(int) {}
#endif

}  // namespace

void ignore_broken_pipes() {
#ifdef Q_OS_UNIX
    struct sigaction current {};
    // A failed query also leaves the action as it was.
    if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
#endif
}

}  // namespace marivelt
