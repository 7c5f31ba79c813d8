/*
 * Runs a private Xvfb server for a test and finds it a free display number. start() tries a series
 * of numbers, and start_on() launches a server on one and waits until its socket exists and the
 * lock file names that very process. Checking the number beforehand just saves attempts; the
 * lock's pid settles which of two servers started together owns the display.
 */
#include "support/xvfb_display.h"

#include "support/child_ends_with_parent.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace marivelt::test {

namespace {

bool xvfb_display_taken(int display) {
    // Either file is enough, so one left behind by a server that was killed also rules its number
    // out.
    return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) ||
           QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display));
}

}  // namespace

bool x_display_held_by(int display, qint64 server_pid) {
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(display));
    // QProcess gives 0 as the pid of a process that is not running, which must not match a holder.
    if (server_pid <= 0 || !lock.open(QIODevice::ReadOnly)) return false;
    bool number = false;
    // The lock holds the pid as padded decimal text with a newline, hence the trim before the
    // conversion.
    const qint64 holder = lock.read(32).trimmed().toLongLong(&number);
    return number && holder == server_pid;
}

XvfbDisplay::XvfbDisplay(int width, int height) : _width(width), _height(height) {}

XvfbDisplay::~XvfbDisplay() {
    stop();
}

bool XvfbDisplay::available() {
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool XvfbDisplay::start(QString* failure) {
    if (!available()) {
        if (failure) *failure = QStringLiteral("Xvfb is not installed");
        return false;
    }
    // Tests run in parallel: start at a display derived from the process id and move on when it is taken.
    int display = 500 + static_cast<int>(::getpid() % 400);
    // For pid 12345 the first display is 845, then 856; past the end it wraps, 895 to 506. As 11
    // and 400 share no factor, the 20 attempts try 20 different numbers.
    for (int attempt = 0; attempt < 20; ++attempt, display = 500 + (display - 500 + 11) % 400) {
        if (xvfb_display_taken(display)) continue;
        // A failed attempt writes its text to `failure` even if a later one succeeds, so the text
        // counts only when start() returns false.
        if (start_on(display, failure)) return true;
    }
    return false;
}

bool XvfbDisplay::start_on(int display, QString* failure) {
    _process = std::make_unique<QProcess>();
    end_with_parent(*_process);
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(display), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("%1x%2x24").arg(_width).arg(_height)});
    if (!_process->waitForStarted(15000)) {
        if (failure) *failure = QStringLiteral("Xvfb did not start");
        _process.reset();
        return false;
    }
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && _process->state() == QProcess::Running) {
        // A server started at the same moment by another test may own the socket: ours then
        // ends, refused the display, and the next one is tried.
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) &&
            x_display_held_by(display, _process->processId())) {
            _display = display;
            return true;
        }
        // Serves as the pause between checks and returns early if the server exits.
        _process->waitForFinished(50);
    }
    if (failure)
        *failure =
            QStringLiteral("Xvfb on :%1 did not come up: %2").arg(display).arg(QString::fromUtf8(_process->readAll()));
    // Comes after readAll(), since stop() destroys the process object and its unread output with
    // it.
    stop();
    return false;
}

void XvfbDisplay::stop() {
    if (!_process) return;
    if (_process->state() != QProcess::NotRunning) {
        // SIGTERM first lets Xvfb remove its socket and lock file; after a SIGKILL they would
        // remain and the number would count as taken.
        _process->terminate();
        if (!_process->waitForFinished(3000)) {
            _process->kill();
            _process->waitForFinished(3000);
        }
    }
    _process.reset();
    _display = -1;
}

}  // namespace marivelt::test
