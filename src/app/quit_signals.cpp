/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal by way of a pipe. The handler writes the
 * signal's number as one byte, the notifier sees the read end become readable in the event loop,
 * and on_readable() puts the old actions back before it emits quit_requested(). The write end and
 * the replaced actions are process-wide, so one instance at a time can be installed. On other
 * platforms than Unix, install() returns false.
 */
#include "app/quit_signals.h"

#include "utils/logger.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#endif

namespace marivelt {

namespace {

const Logger quit_signals_log("marivelt.app.quit_signals");

#ifdef Q_OS_UNIX
constexpr std::array<int, 3> kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// A signal handler can reach nothing but process state: the pipe's write end of the
// one installed instance, and the handlers it replaced.
volatile std::sig_atomic_t signal_pipe_write_end = -1;
struct sigaction previous_actions[kQuitSignals.size()];

extern "C" void on_quit_signal(int signal_number) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved_errno = errno;
    const unsigned char number = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a request; nothing more is needed.
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe_write_end, &number, 1);
    errno = saved_errno;
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}
#endif

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {}

QuitSignals::~QuitSignals() {
    // The old actions go back before the pipe closes; otherwise a signal in between would write to
    // a closed or reused descriptor.
    restore_previous();
#ifdef Q_OS_UNIX
    for (int& end : _pipe) {
        if (end >= 0) ::close(end);
        end = -1;
    }
#endif
}

bool QuitSignals::install() {
#ifdef Q_OS_UNIX
    if (_installed) return true;
    if (signal_pipe_write_end >= 0) {
        quit_signals_log.warning("Quit signals are already handled elsewhere in this process");
        return false;
    }
    // Non-blocking, so the handler cannot hang on a full pipe; close-on-exec keeps both ends out
    // of programs started from here.
    if (::pipe2(_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        quit_signals_log.warning("Cannot handle quit signals: %s", std::strerror(errno));
        _pipe = {-1, -1};
        return false;
    }
    // Set before the handlers go in, since a signal may arrive right after the first sigaction()
    // call.
    signal_pipe_write_end = _pipe[1];
    _notifier = new QSocketNotifier(_pipe[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &QuitSignals::on_readable);
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i) ::sigaction(kQuitSignals[i], &action, &previous_actions[i]);
    _installed = true;
    return true;
#else
    quit_signals_log.debug("Quit signals are not handled on this platform");
    return false;
#endif
}

void QuitSignals::restore_previous() {
#ifdef Q_OS_UNIX
    if (!_installed) return;
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i) ::sigaction(kQuitSignals[i], &previous_actions[i], nullptr);
    signal_pipe_write_end = -1;
    _installed = false;
#endif
}

void QuitSignals::on_readable() {
#ifdef Q_OS_UNIX
    unsigned char numbers[16];
    const ssize_t count = ::read(_pipe[0], numbers, sizeof numbers);
    if (count <= 0) return;
    // Several signals may have queued up; the first one is reported, so SIGINT followed by SIGTERM
    // gives SIGINT.
    const int signal_number = numbers[0];
    // The quit runs once; a second signal meets the default action and ends the program.
    restore_previous();
    if (_notifier) _notifier->setEnabled(false);
    quit_signals_log.info("Received %s: quitting", signal_name(signal_number));
    Q_EMIT quit_requested(signal_number);
#endif
}

}  // namespace marivelt
