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
#include <QTimer>

#include <utility>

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
// Generous: the answer comes from the other instance's event loop, on a machine that may be busy.
constexpr int ANSWER_TIMEOUT_MS = 5000;
constexpr qint64 MAX_MESSAGE = 64;
constexpr const char* RUNNING_ANSWER = "running";
constexpr const char* CLOSING_ANSWER = "closing";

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

SingleInstance::Answer SingleInstance::ask(const QString& name, const char* request) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) return Answer::Unreached;
    socket.write(QByteArray(request) + '\n');
    socket.waitForBytesWritten(WRITE_TIMEOUT_MS);
    // An instance from before answers were given closes without a word, and one still starting
    // answers only once it is up: either counts as running.
    QByteArray answer;
    for (QDeadlineTimer deadline(ANSWER_TIMEOUT_MS); !answer.contains('\n') && answer.size() < MAX_MESSAGE;) {
        if (socket.bytesAvailable() == 0 && (socket.state() != QLocalSocket::ConnectedState || deadline.hasExpired() ||
                                             !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))))
            break;
        answer += socket.read(MAX_MESSAGE - answer.size());
    }
    answer += socket.read(MAX_MESSAGE - answer.size());
    socket.abort();
    return answer.trimmed() == CLOSING_ANSWER ? Answer::Closing : Answer::Running;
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
    socket.write(QByteArray(RAISE_REQUEST) + '\n');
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

void SingleInstance::close() {
    _server->close();
}

void SingleInstance::start_answering() {
    if (_answering) return;
    _answering = true;
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::take_pending_connections);
    // A second start made while this one was still starting (its dialogs run event loops, which
    // accept connections) has ended "handed over" long ago; its request waits in the queue.
    if (_server->hasPendingConnections()) take_pending_connections();
}

void SingleInstance::take_pending_connections() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        // The request is waited for without holding the event loop; one that never comes
        // still asks for the window.
        auto* waiting = new QTimer(socket);
        waiting->setSingleShot(true);
        connect(waiting, &QTimer::timeout, this, [this, socket] { answer(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->canReadLine() || socket->bytesAvailable() >= MAX_MESSAGE) answer(socket);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { answer(socket); });
        waiting->start(READ_TIMEOUT_MS);
        if (socket->canReadLine() || socket->state() != QLocalSocket::ConnectedState) answer(socket);
    }
}

void SingleInstance::answer(QLocalSocket* socket) {
    socket->disconnect(this);
    for (QTimer* waiting : socket->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) waiting->stop();
    // What else the other side sends is not looked at: anything but a status request asks
    // for the window, and several at once ask for it once.
    const QByteArray request = socket->read(MAX_MESSAGE).trimmed();
    const bool closing = _closing && _closing();
    if (socket->state() == QLocalSocket::ConnectedState) {
        socket->write(closing ? QByteArray(CLOSING_ANSWER) + '\n' : QByteArray(RUNNING_ANSWER) + '\n');
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromServer();
    }
    if (socket->state() == QLocalSocket::UnconnectedState) socket->deleteLater();
    if (request != STATUS_REQUEST) raise_once();
}

void SingleInstance::raise_once() {
    if (std::exchange(_raise_due, true)) return;
    QTimer::singleShot(0, this, [this] {
        _raise_due = false;
        Q_EMIT raise_requested();
    });
}

}  // namespace marivelt
