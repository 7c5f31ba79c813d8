/*
 * Runs child programs by fork and exec in two ways. run() feeds the child its input through a
 * pipe, gathers its output and errors together, and waits for its end, all before returning.
 * start() leaves one child running with its output appended to a log, until stop() or the
 * destructor ends it. Both build the argument list before forking and share the helpers that wait
 * for and kill a child; only a started child is kept in _pid, where a value above 0 means it has
 * yet to be collected.
 */
#include "support/forked_process.h"

#include "support/child_ends_with_parent.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace marivelt::test {

namespace {

// Everything the child needs is prepared before fork(): after it, only async-signal-safe
// calls are made.
struct Command {
    std::vector<QByteArray> storage;
    std::vector<char*> argv;

    Command(const QString& program, const QStringList& arguments) {
        storage.push_back(program.toLocal8Bit());
        for (const QString& argument : arguments) storage.push_back(argument.toLocal8Bit());
        // Pointers are taken in a second pass, once storage has stopped growing; they point into
        // it, so it must stay unchanged until exec.
        for (QByteArray& item : storage) argv.push_back(item.data());
        argv.push_back(nullptr);
    }
};

// dup2 copies do not inherit close-on-exec, so the standard streams survive exec while the
// original descriptors close. If the program cannot be run, the child exits with 127, which the
// parent sees as an ordinary exit code.
[[noreturn]] void exec_in_child(Command& command, int stdin_fd, int output_fd, pid_t parent) {
    end_with_parent(parent);
    ::dup2(stdin_fd, STDIN_FILENO);
    ::dup2(output_fd, STDOUT_FILENO);
    ::dup2(output_fd, STDERR_FILENO);
    ::execvp(command.argv[0], command.argv.data());
    ::_exit(127);
}

// Waits for the child to end within `timeout_ms`; its exit code, or -1.
int wait_for_exit(pid_t pid, int timeout_ms, bool* ended) {
    QDeadlineTimer deadline(timeout_ms);
    while (true) {
        int status = 0;
        // Asked before the deadline is checked, so even a timeout of 0 collects a child that has
        // already ended.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            *ended = true;
            // A child killed by a signal also gives -1; `ended` is what tells that from a timeout.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // There is no child to wait for, so it counts as ended and the caller sends no kill.
        if (done < 0 && errno != EINTR) {
            *ended = true;
            return -1;
        }
        if (deadline.hasExpired()) {
            *ended = false;
            return -1;
        }
        QThread::msleep(5);
    }
}

// A child that ended without reading its input must not take the test down with SIGPIPE.
void write_ignoring_broken_pipe(int fd, const QByteArray& data) {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const ssize_t written = ::write(fd, data.constData(), data.size());
    if (written < 0 && errno == EPIPE) {
        const timespec no_wait{0, 0};
        // The blocked signal is still pending after the failed write; it is taken here, as
        // restoring the mask would otherwise deliver it.
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    bool ended = false;
    wait_for_exit(pid, 5000, &ended);
}

}  // namespace

ForkedProcess::Outcome ForkedProcess::run(const QString& program, const QStringList& arguments, const QByteArray& input,
                                          int timeout_ms) {
    Outcome outcome;
    Command command(program, arguments);
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the child from holding the write end of its own input, which would stop
    // it from ever seeing the end of that input.
    if (::pipe2(to_child, O_CLOEXEC) != 0) return outcome;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return outcome;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) exec_in_child(command, to_child[0], from_child[1], parent);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (pid < 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return outcome;
    }
    outcome.started = true;

    // The input is small (a password line): written whole before reading, it fits the pipe.
    if (!input.isEmpty()) write_ignoring_broken_pipe(to_child[1], input);
    ::close(to_child[1]);

    // One limit covers reading and waiting: of 1000 ms, 700 spent reading leave 300 for the exit.
    QDeadlineTimer deadline(timeout_ms);
    char buffer[4096];
    while (true) {
        pollfd readable{from_child[0], POLLIN, 0};
        const int remaining = static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
        const int ready = ::poll(&readable, 1, remaining);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // out of time
        // Gives 0 only when no write end is left open, which is why the parent closed its own copy
        // after the fork.
        const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the child closed its output: it has ended or is ending
        outcome.output.append(buffer, n);
    }
    ::close(from_child[0]);

    bool ended = false;
    outcome.exit_code = wait_for_exit(pid, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)), &ended);
    // After a timeout exit_code stays -1, and the output read so far is kept.
    if (!ended) kill_and_reap(pid);
    return outcome;
}

ForkedProcess::~ForkedProcess() {
    stop();
}

bool ForkedProcess::start(const QString& program, const QStringList& arguments, const QString& log_path) {
    // Refuses until stop() has collected the earlier child, even if that one has already ended.
    if (_pid > 0) return false;
    Command command(program, arguments);
    const int log = ::open(log_path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || null_input < 0) {
        if (log >= 0) ::close(log);
        if (null_input >= 0) ::close(null_input);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) exec_in_child(command, null_input, log, parent);
    ::close(log);
    ::close(null_input);
    if (pid < 0) return false;
    _pid = pid;
    return true;
}

bool ForkedProcess::is_running() const {
    if (_pid <= 0) return false;
    // Looks without reaping, so stop() still finds the child to collect.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    // With WNOHANG, waitid also returns 0 when the child has not ended, leaving si_pid at 0.
    return info.si_pid == 0;
}

// Asks with SIGTERM first and kills only after the grace time. The pid cannot have passed to
// another process, since an ended child keeps it until collected here.
void ForkedProcess::stop(int grace_ms) {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    bool ended = false;
    wait_for_exit(_pid, grace_ms, &ended);
    if (!ended) kill_and_reap(_pid);
    _pid = -1;
}

}  // namespace marivelt::test
