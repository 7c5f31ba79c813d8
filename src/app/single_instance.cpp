#include "app/single_instance.h"

#include "utils/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace marivelt {

namespace {

const Logger single_instance_log("marivelt.app.single_instance");

constexpr int CONNECT_TIMEOUT_MS = 500;
constexpr int WRITE_TIMEOUT_MS = 1000;
constexpr int READ_TIMEOUT_MS = 1000;

}  // namespace

QString SingleInstance::server_name() {
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable())
        return QDir(runtime).filePath(BASE_NAME);
    return QDir::temp().filePath(QString("%1-%2").arg(BASE_NAME).arg(::getuid()));
#else
    return QString("%1-%2").arg(BASE_NAME, qEnvironmentVariable("USERNAME"));
#endif
}

bool SingleInstance::hand_over(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) return false;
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
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::answer_next_connection);
}

void SingleInstance::answer_next_connection() {
    // What the other side sends is not looked at: any connection asks for the window.
    if (QLocalSocket* socket = _server->nextPendingConnection()) {
        if (socket->bytesAvailable() == 0 && socket->state() == QLocalSocket::ConnectedState)
            socket->waitForReadyRead(READ_TIMEOUT_MS);
        socket->close();
        socket->deleteLater();
    }
    Q_EMIT raise_requested();
}

}  // namespace marivelt
