/*
 * Runs a real Xvnc process for a test and lets X clients work on it. start() checks the installed
 * programs and the temporary folder, writes the password file if a password is set, then tries
 * display numbers through start_on() until one server is ready. Only a ready server sets _display,
 * so display_name() and x_environment() are meaningful from a successful start() until stop().
 * stop() does nothing without a process, so the destructor may follow an explicit call.
 */
#include "support/xvnc_fixture.h"

#include "support/child_ends_with_parent.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include "support/tcp_peers.h"

#include <unistd.h>

namespace marivelt::test {

namespace {

// Either file is enough to pass a number over, even one left behind by a server that crashed. The
// answer can be outdated by the time Xvnc starts; start() then moves on when start_on() fails.
bool display_in_use(int display) {
    return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) ||
           QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display));
}

}  // namespace

XvncServer::XvncServer() : XvncServer(Options{}) {}

XvncServer::XvncServer(Options options) : _options(std::move(options)) {}

XvncServer::~XvncServer() {
    stop();
}

bool XvncServer::available() {
    return !QStandardPaths::findExecutable("Xvnc").isEmpty() && !QStandardPaths::findExecutable("vncpasswd").isEmpty();
}

// Pipes the password through vncpasswd as a filter: plain text in on standard input, the encoded
// form out on standard output. The password therefore never appears on a command line.
bool XvncServer::write_password_file(QString* failure) {
    QProcess vncpasswd;
    vncpasswd.start(QStringLiteral("vncpasswd"), {QStringLiteral("-f")});
    if (!vncpasswd.waitForStarted(15000)) {
        if (failure) *failure = QStringLiteral("vncpasswd did not start");
        return false;
    }
    vncpasswd.write(_options.password.toUtf8() + "\n");
    // The end of input tells the filter that nothing more follows; a program still reading would
    // hold up waitForFinished() below.
    vncpasswd.closeWriteChannel();
    if (!vncpasswd.waitForFinished(15000) || vncpasswd.exitCode() != 0) {
        if (failure)
            *failure = QStringLiteral("vncpasswd failed: ") + QString::fromUtf8(vncpasswd.readAllStandardError());
        return false;
    }
    QFile file(_dir.filePath(QStringLiteral("passwd")));
    if (!file.open(QIODevice::WriteOnly) || file.write(vncpasswd.readAllStandardOutput()) < 0) {
        if (failure) *failure = QStringLiteral("cannot write the password file");
        return false;
    }
    // Owner access is enough, as Xvnc runs under the same user.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

bool XvncServer::start(QString* failure) {
    if (!available()) {
        if (failure) *failure = QStringLiteral("Xvnc is not installed");
        return false;
    }
    if (!_dir.isValid()) {
        if (failure) *failure = QStringLiteral("no temporary folder");
        return false;
    }
    // Written once before the tries, since each start_on() passes the same path.
    if (!_options.password.isEmpty() && !write_password_file(failure)) return false;
    // Tests run in parallel: start at a display derived from the process id and move on
    // when another server got there first.
    int display = 20 + static_cast<int>(::getpid() % 400);
    // Steps by 7 within 20 to 419. As 7 and 400 share no factor, the 20 tries are all different.
    // Process id 1398 gives 198, so display 218, then 225; after 415 comes 20 + 402 % 400 = 22.
    for (int attempt = 0; attempt < 20; ++attempt, display = 20 + (display - 20 + 7) % 400) {
        if (display_in_use(display)) continue;
        if (start_on(display, failure)) return true;
    }
    return false;
}

// One try at a given display, with a newly chosen port. A server that does not come up is ended
// here, so start() can go on to the next number.
bool XvncServer::start_on(int display, QString* failure) {
    _port = free_port();
    if (_port <= 0) {
        if (failure) *failure = QStringLiteral("no free port");
        return false;
    }
    QStringList arguments{QStringLiteral(":%1").arg(display),
                          QStringLiteral("-rfbport"),
                          QString::number(_port),
                          QStringLiteral("-interface"),
                          QStringLiteral("127.0.0.1"),
                          QStringLiteral("-geometry"),
                          QStringLiteral("%1x%2").arg(_options.width).arg(_options.height),
                          QStringLiteral("-depth"),
                          QStringLiteral("24"),
                          QStringLiteral("-desktop"),
                          _options.desktop_name,
                          QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"),
                          QStringLiteral("-SecurityTypes")};
    if (_options.password.isEmpty()) {
        arguments << QStringLiteral("None");
    } else {
        arguments << QStringLiteral("VncAuth") << QStringLiteral("-PasswordFile") << _dir.filePath("passwd");
    }
    _process = std::make_unique<QProcess>();
    end_with_parent(*_process);
    // With one merged stream, the ready message and error texts are found whichever channel Xvnc
    // prints them on.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->start(QStringLiteral("Xvnc"), arguments);
    if (!_process->waitForStarted(15000)) {
        if (failure) *failure = QStringLiteral("Xvnc did not start");
        _process.reset();
        return false;
    }
    // Ready once it says it listens for VNC clients and its X socket exists.
    QByteArray output;
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // A server that exits early ends the wait at once instead of using up the 15 seconds.
        if (_process->state() != QProcess::Running) break;
        _process->waitForReadyRead(50);
        // Collected over the rounds, because the message may arrive in pieces. The short wait
        // above lets the socket be looked at again even when no more output comes.
        output += _process->readAll();
        if (output.contains("Listening for VNC connections") &&
            QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display))) {
            _display = display;
            return true;
        }
    }
    // Fetches the last words of a server that ended, before stop() destroys the process object.
    output += _process->readAll();
    if (failure)
        *failure = QStringLiteral("Xvnc on :%1 did not come up: %2").arg(display).arg(QString::fromUtf8(output));
    stop();
    return false;
}

// Asks politely first, so that the X server can remove its socket and lock file, which
// display_in_use() would otherwise count as a display in use. One that ignores this for 3 seconds
// is killed.
void XvncServer::stop() {
    if (!_process) return;
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(3000)) {
            _process->kill();
            _process->waitForFinished(3000);
        }
    }
    _process.reset();
    _display = -1;
}

QProcessEnvironment XvncServer::x_environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_name());
    // An inherited authority file is meant for the display of the surrounding session, not for
    // this server.
    environment.remove(QStringLiteral("XAUTHORITY"));
    return environment;
}

bool XvncServer::run_x_client(const QString& program, const QStringList& arguments, int timeout_ms,
                              const QByteArray& input) const {
    QProcess client;
    client.setProcessEnvironment(x_environment());
    client.start(program, arguments);
    if (!client.waitForStarted(15000)) return false;
    if (!input.isEmpty()) client.write(input);
    // A client that reads standard input to its end, such as xclip, would otherwise wait until the
    // timeout. Data already written is still delivered.
    client.closeWriteChannel();
    if (!client.waitForFinished(timeout_ms)) {
        client.kill();
        client.waitForFinished(1000);
        return false;
    }
    // An exit code means something only after a normal exit, so a crash counts as failure first.
    return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

}  // namespace marivelt::test
