#include "support/http_test_proxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <stdexcept>

namespace marivelt::test {

HttpTestProxy::HttpTestProxy(QObject* parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, &HttpTestProxy::accept);
    if (!_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("test proxy: cannot listen");
}

void HttpTestProxy::accept() {
    while (_server.hasPendingConnections()) {
        QTcpSocket* client = _server.nextPendingConnection();
        auto* upstream = new QTcpSocket(client);
        auto* pending = new QByteArray;
        connect(client, &QObject::destroyed, [pending] { delete pending; });
        connect(client, &QTcpSocket::readyRead, this, [this, client, upstream, pending] {
            const QByteArray data = client->readAll();
            // Log every request line that passes (absolute form), for the tests to read.
            for (const QByteArray& line : data.split('\n')) {
                if (line.contains(" http://") && line.trimmed().endsWith("HTTP/1.1")) _lines.append(line.trimmed());
            }
            if (upstream->state() == QAbstractSocket::ConnectedState) {
                upstream->write(data);
                return;
            }
            *pending += data;
            if (upstream->state() != QAbstractSocket::UnconnectedState) return;
            const QByteArray first = pending->left(pending->indexOf("\r\n"));
            const QUrl target(QString::fromLatin1(first.split(' ').value(1)));
            const QHostAddress host(target.host());
            if (!host.isLoopback() || host.protocol() != QAbstractSocket::IPv4Protocol) {
                client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            upstream->connectToHost(host, static_cast<quint16>(target.port(80)));
        });
        connect(upstream, &QTcpSocket::connected, client, [upstream, pending] {
            upstream->write(*pending);
            pending->clear();
        });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->abort();
            client->deleteLater();
        });
    }
}

}  // namespace marivelt::test
