/*
 * Runs freerdp-shadow-cli as a child process that keeps its files in a temporary home. start()
 * writes the SAM file, settles on a port, launches the program and polls that port until something
 * answers. The log and the certificate are read from the home rather than from the process, so
 * both can still be read after stop(). The home and the port number outlast a stop, which lets one
 * object be started again.
 */
#include "support/rdp_shadow_server.h"

#include "support/child_ends_with_parent.h"

#include <QDir>
#include <QSslCertificate>

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

namespace marivelt::test {

namespace {

// The NTLM hash (MD4 of the UTF-16LE text) of RdpShadowServer::password.
constexpr const char* shadow_password_nt_hash = "39d8862008f3cb2e35fae10ce37bd160";
// The LM part is not used: this is the hash of an empty password.
constexpr const char* shadow_empty_lm_hash = "aad3b435b51404eeaad3b435b51404ee";

// Asking for port 0 makes the system choose a free one. The probe closes as it goes out of scope,
// which leaves the port for the server to bind; -1 means that even the probe could not listen.
int shadow_free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return -1;
    return probe.serverPort();
}

bool shadow_port_answers(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    const bool answered = socket.waitForConnected(200);
    socket.abort();
    return answered;
}

}  // namespace

RdpShadowServer::RdpShadowServer(QString display) : _display(std::move(display)) {}

RdpShadowServer::~RdpShadowServer() {
    stop();
}

bool RdpShadowServer::available() {
    return !QStandardPaths::findExecutable(QStringLiteral("freerdp-shadow-cli")).isEmpty();
}

bool RdpShadowServer::start(QString* failure) {
    const QString sam_path = _home.filePath(QStringLiteral("sam"));
    QFile sam(sam_path);
    if (!sam.open(QIODevice::WriteOnly)) {
        if (failure) *failure = QStringLiteral("cannot write the SAM file");
        return false;
    }
    // Opening with WriteOnly empties an earlier file, so after a restart there is still exactly
    // one entry.
    sam.write(QByteArray(user) + "::" + shadow_empty_lm_hash + ":" + shadow_password_nt_hash + ":::\n");
    // Closing flushes the buffered line, so the entry is in the file before the server is launched
    // with its path.
    sam.close();

    // Started again, it serves the port it had, as a server that came back would.
    if (_port <= 0) _port = shadow_free_port();
    if (_port <= 0) {
        if (failure) *failure = QStringLiteral("no free port");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), _display);
    // An inherited XAUTHORITY would name the authority file of the caller's own display. Without
    // it, X clients look in HOME, which is the temporary one here.
    environment.remove(QStringLiteral("XAUTHORITY"));
    environment.insert(QStringLiteral("HOME"), _home.path());
    // renew_certificate() and certificate_fingerprint() look below this .config, so an inherited
    // value would put the certificate where they do not find it.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral(".config")));
    _process = std::make_unique<QProcess>();
    end_with_parent(*_process);
    _process->setProcessEnvironment(environment);
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->setStandardOutputFile(_home.filePath(QStringLiteral("shadow.log")));
    _process->start(QStringLiteral("freerdp-shadow-cli"),
                    {QStringLiteral("/port:%1").arg(_port), QStringLiteral("/bind-address:127.0.0.1"),
                     QStringLiteral("+auth"), QStringLiteral("/sec:nla"), QStringLiteral("/sam-file:") + sam_path});
    if (!_process->waitForStarted(15000)) {
        if (failure) *failure = QStringLiteral("freerdp-shadow-cli did not start");
        _process.reset();
        return false;
    }
    QDeadlineTimer deadline(20000);
    // The loop ends early when the process dies, for instance on a bad option. waitForFinished()
    // is both the pause between two attempts and what lets QProcess notice the exit without an
    // event loop.
    while (!deadline.hasExpired() && _process->state() == QProcess::Running) {
        if (shadow_port_answers(_port)) return true;
        _process->waitForFinished(100);
    }
    if (failure)
        *failure = QStringLiteral("freerdp-shadow-cli on port %1 did not come up: %2")
                       .arg(_port)
                       .arg(QString::fromUtf8(log()));
    stop();
    return false;
}

// Asks politely first and kills after 5 seconds. The reset makes a second call, such as the
// destructor's, do nothing.
void RdpShadowServer::stop() {
    if (!_process) return;
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(5000)) {
            _process->kill();
            _process->waitForFinished(3000);
        }
    }
    _process.reset();
}

bool RdpShadowServer::renew_certificate() {
    QDir folder(_home.filePath(QStringLiteral(".config/freerdp/shadow")));
    return folder.exists() && folder.removeRecursively();
}

QString RdpShadowServer::certificate_fingerprint() const {
    QFile file(_home.filePath(QStringLiteral(".config/freerdp/shadow/shadow.crt")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QSslCertificate certificate(file.readAll(), QSsl::Pem);
    // The separator goes between bytes, so the bytes 0x0a 0xff read "0a:ff".
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':'));
}

QByteArray RdpShadowServer::log() const {
    QFile file(_home.filePath(QStringLiteral("shadow.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace marivelt::test
