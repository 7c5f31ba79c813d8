// The anchor of the terminal model's figures: tmux taking the same output into a detached pane of the same
// size and history, as a user meets it (a program writing to a pty, tmux parsing it into its grid).
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

#include <optional>

namespace marivelt::bench {

class TmuxAnchor {
public:
    struct Timing {
        double wall_seconds = 0;
        double cpu_seconds = 0;  // the tmux server's own, steadier on a loaded machine
    };

    // A private server (its own socket, no user configuration) whose panes are `columns` x `rows` with a
    // history of `history` lines. Not usable when tmux is missing or does not start.
    TmuxAnchor(int columns, int rows, int history) {
        if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty() || !_dir.isValid()) return;
        qunsetenv("TMUX");
        _socket = _dir.filePath(QStringLiteral("socket"));
        QFile config(_dir.filePath(QStringLiteral("tmux.conf")));
        if (!config.open(QIODevice::WriteOnly)) return;
        config.write("set -g history-limit " + QByteArray::number(history) + "\nset -g status off\n");
        config.close();
        _usable = tmux({QStringLiteral("-f"), config.fileName(), QStringLiteral("new-session"), QStringLiteral("-d"),
                        QStringLiteral("-x"), QString::number(columns), QStringLiteral("-y"), QString::number(rows),
                        QStringLiteral("sleep 100000")}) &&
                  server_pid() > 0;
    }
    ~TmuxAnchor() {
        if (_usable) tmux({QStringLiteral("kill-server")});
    }
    TmuxAnchor(const TmuxAnchor&) = delete;
    TmuxAnchor& operator=(const TmuxAnchor&) = delete;

    bool usable() const { return _usable; }

    // Writes `data` to a file once, for the runs that follow.
    bool set_output(const QByteArray& data) {
        QFile file(_dir.filePath(QStringLiteral("output")));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) return false;
        _output = file.fileName();
        return true;
    }

    // From opening a window that cats the output to hearing that cat has finished and the pane is empty of
    // input: tmux reads a pty only as fast as it parses, so cat ends when tmux has taken nearly all of it.
    std::optional<Timing> run() {
        if (!_usable || _output.isEmpty()) return std::nullopt;
        const QString channel = QStringLiteral("fed-%1").arg(++_runs);
        const QString command = QStringLiteral("cat '%1'; tmux -S '%2' wait-for -S %3").arg(_output, _socket, channel);
        const double cpu_before = server_cpu_seconds();
        QElapsedTimer timer;
        timer.start();
        if (!tmux({QStringLiteral("new-window"), QStringLiteral("-d"), command})) return std::nullopt;
        if (!tmux({QStringLiteral("wait-for"), channel})) return std::nullopt;
        Timing timing;
        timing.wall_seconds = double(timer.nsecsElapsed()) / 1e9;
        timing.cpu_seconds = server_cpu_seconds() - cpu_before;
        return timing;
    }

private:
    bool tmux(QStringList arguments) {
        arguments.prepend(_socket);
        arguments.prepend(QStringLiteral("-S"));
        return QProcess::execute(QStringLiteral("tmux"), arguments) == 0;
    }
    qint64 server_pid() {
        if (_pid > 0) return _pid;
        QProcess process;
        process.start(QStringLiteral("tmux"), {QStringLiteral("-S"), _socket, QStringLiteral("display-message"),
                                               QStringLiteral("-p"), QStringLiteral("#{pid}")});
        if (!process.waitForFinished(30000)) return 0;
        _pid = process.readAllStandardOutput().trimmed().toLongLong();
        return _pid;
    }
    // User and system time of the server from /proc, in seconds.
    double server_cpu_seconds() {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(server_pid()));
        if (!stat.open(QIODevice::ReadOnly)) return 0;
        const QByteArray line = stat.readAll();
        // Fields after the command name, which is in parentheses and may hold blanks.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) return 0;
        const double ticks = double(sysconf(_SC_CLK_TCK));
        return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
    }

    QTemporaryDir _dir;
    QString _socket;
    QString _output;
    qint64 _pid = 0;
    int _runs = 0;
    bool _usable = false;
};

}  // namespace marivelt::bench
