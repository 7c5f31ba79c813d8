#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace marivelt::test {

// A child process started with plain fork() and exec, for the servers and tools the
// fixtures run. QProcess starts children with vfork semantics: the child then runs in
// the parent's memory, which leaves the thread sanitizer's record of the starting
// thread broken, so it stops seeing that thread's locks and reports races that are
// not there. A real fork keeps sanitized runs of the suites trustworthy.
class ForkedProcess {
public:
    struct Outcome {
        bool started = false;
        int exit_code = -1;  // -1 when it did not exit normally or ran out of time
        QByteArray output;   // standard output and error, merged
    };

    // Runs `program` to its end, feeding it `input`, and collects what it printed.
    static Outcome run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                       int timeout_ms = 30000);

    ForkedProcess() = default;
    ~ForkedProcess();

    ForkedProcess(const ForkedProcess&) = delete;
    ForkedProcess& operator=(const ForkedProcess&) = delete;

    // Starts `program` with its standard output and error appended to `log_path`.
    bool start(const QString& program, const QStringList& arguments, const QString& log_path);
    bool is_running() const;
    // Asks it to end, and kills it when it has not ended after `grace_ms`.
    void stop(int grace_ms = 3000);

private:
    pid_t _pid = -1;
};

}  // namespace marivelt::test
