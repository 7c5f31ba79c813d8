#include "app/single_instance.h"

#include "utils/logger.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#ifdef Q_OS_UNIX
#include <sys/un.h>
#include <unistd.h>
#endif

namespace marivelt {

namespace {

const Logger single_instance_log("marivelt.app.single_instance");

constexpr int CONNECT_TIMEOUT_MS = 500;
constexpr int FIND_TIMEOUT_MS = 2000;
constexpr int WRITE_TIMEOUT_MS = 1000;
constexpr int READ_TIMEOUT_MS = 1000;

}  // namespace

QString SingleInstance::server_name(const QString& data_dir) {
    const QString in_folder = QDir(data_dir).filePath(BASE_NAME);
    const QString canonical = QFileInfo(data_dir).canonicalFilePath();
    const QByteArray digest =
        QCryptographicHash::hash(
            (canonical.isEmpty() ? QDir::cleanPath(QDir(data_dir).absolutePath()) : canonical).toUtf8(),
            QCryptographicHash::Sha256)
            .toHex()
            .left(32);
#ifdef Q_OS_UNIX
    if (QFile::encodeName(in_folder).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) return in_folder;
    return QDir::temp().filePath(QString("%1-%2-%3").arg(BASE_NAME).arg(::getuid()).arg(QString::fromLatin1(digest)));
#else
    Q_UNUSED(in_folder);
    return QString("%1-%2").arg(BASE_NAME, QString::fromLatin1(digest));
#endif
}

bool SingleInstance::hand_over(const QString& name) {
    QLocalSocket socket;
    // The running instance listens a moment after it took the folder's lock.
    for (QDeadlineTimer deadline(FIND_TIMEOUT_MS);;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(CONNECT_TIMEOUT_MS)) break;
        const bool not_there_yet = socket.error() == QLocalSocket::ServerNotFoundError ||
                                   socket.error() == QLocalSocket::ConnectionRefusedError;
        socket.abort();
        if (!not_there_yet || deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    socket.write("raise", 5);
    socket.waitForBytesWritten(WRITE_TIMEOUT_MS);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(WRITE_TIMEOUT_MS);
    return true;
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent), _server(new QLocalServer(this)) {
    _server->setSocketOptions(QLocalServer::UserAccessOption);
}

bool SingleInstance::listen(const QString& name) {
    QLocalServer::removeServer(name);
    const bool listening = _server->listen(name);
    if (!listening) single_instance_log.debug("Single-instance channel unavailable: %s", _server->errorString());
    return listening;
}

void SingleInstance::start_answering() {
    if (_answering) return;
    _answering = true;
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::answer_pending_connections);
    // A second start made while this one was still starting (its dialogs run event loops, which
    // accept connections) has ended "handed over" long ago; its request waits in the queue.
    if (_server->hasPendingConnections()) answer_pending_connections();
}

void SingleInstance::answer_pending_connections() {
    // What the other side sends is not looked at: any connection asks for the window, and
    // several waiting at once ask for it once.
    bool any = false;
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        any = true;
        if (socket->bytesAvailable() == 0 && socket->state() == QLocalSocket::ConnectedState)
            socket->waitForReadyRead(READ_TIMEOUT_MS);
        socket->close();
        socket->deleteLater();
    }
    if (any) Q_EMIT raise_requested();
}

}  // namespace marivelt
