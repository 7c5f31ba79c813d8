/*
 * Accepts loopback connections and joins each to an upstream socket once a request has been let
 * through. Until then the client's bytes gather in a per-connection buffer, which serve_pending()
 * works through request by request. When the upstream connects, the buffer is flushed to it, and
 * from there bytes are copied both ways unparsed. Either side closing takes the other down.
 */
#include "support/http_test_proxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <stdexcept>

namespace marivelt::test {

namespace {

// The value of a header in a request head, or null when it is absent.
QByteArray header_value(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // `name` must be given in lower case, since just the line's side is lowered. The request
        // line passes through here too, but its part before the colon, such as "GET http", matches
        // no header name.
        if (colon > 0 && line.left(colon).trimmed().toLower() == name) return line.mid(colon + 1).trimmed();
    }
    return {};
}

}  // namespace

HttpTestProxy::HttpTestProxy(QObject* parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, &HttpTestProxy::accept);
    if (!_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("test proxy: cannot listen");
}

void HttpTestProxy::require_credentials(const QByteArray& user, const QByteArray& password) {
    // User "a" with password "b" gives "Basic YTpi". The header is compared with this byte for
    // byte; while it is empty, no credentials are asked for.
    _expected_authorization = "Basic " + (user + ':' + password).toBase64();
}

void HttpTestProxy::serve_pending(QTcpSocket* client, QTcpSocket* upstream, QByteArray& pending) {
    while (true) {
        const qsizetype head_end = pending.indexOf("\r\n\r\n");
        // The head is still incomplete; the next readyRead tries again with more data.
        if (head_end < 0) return;
        const QByteArray head = pending.left(head_end);
        if (!_expected_authorization.isEmpty() &&
            header_value(head, "proxy-authorization") != _expected_authorization) {
            // Read the refused request whole, so that the next one starts where it ends.
            const qint64 size = head_end + 4 + header_value(head, "content-length").toLongLong();
            if (pending.size() < size) return;
            pending.remove(0, size);
            ++_refusals;
            client->write(
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Basic realm=\"test proxy\"\r\nContent-Length: 0\r\n\r\n");
            continue;
        }
        // Later requests over the open pipe are not parsed, so they change neither counter.
        if (!_expected_authorization.isEmpty()) ++_authorized;
        const QByteArray first = head.left(head.indexOf("\r\n"));
        const QUrl target(QString::fromLatin1(first.split(' ').value(1)));
        const QHostAddress host(target.host());
        // A host name, even localhost, does not parse as an address and is refused, as is ::1.
        if (!host.isLoopback() || host.protocol() != QAbstractSocket::IPv4Protocol) {
            client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        // The request stays in `pending`, head included, and is sent once the connection stands.
        upstream->connectToHost(host, static_cast<quint16>(target.port(80)));
        return;
    }
}

void HttpTestProxy::accept() {
    while (_server.hasPendingConnections()) {
        QTcpSocket* client = _server.nextPendingConnection();
        auto* upstream = new QTcpSocket(client);
        // Shared by the handlers below, and freed with the client socket.
        auto* pending = new QByteArray;
        connect(client, &QObject::destroyed, [pending] { delete pending; });
        connect(client, &QTcpSocket::readyRead, this, [this, client, upstream, pending] {
            const QByteArray data = client->readAll();
            // Log every request line that passes (absolute form), for the tests to read.
            for (const QByteArray& line : data.split('\n')) {
                // This comes before the credentials check, so refused requests are logged as well.
                if (line.contains(" http://") && line.trimmed().endsWith("HTTP/1.1")) _lines.append(line.trimmed());
            }
            if (upstream->state() == QAbstractSocket::ConnectedState) {
                upstream->write(data);
                return;
            }
            *pending += data;
            // While the upstream is still connecting, data just piles up for the connected handler
            // to send.
            if (upstream->state() == QAbstractSocket::UnconnectedState) serve_pending(client, upstream, *pending);
        });
        connect(upstream, &QTcpSocket::connected, client, [upstream, pending] {
            upstream->write(*pending);
            pending->clear();
        });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        // disconnectFromHost() first sends what is still queued for the client.
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->abort();
            // The upstream socket is the client's child and goes with it.
            client->deleteLater();
        });
    }
}

}  // namespace marivelt::test
