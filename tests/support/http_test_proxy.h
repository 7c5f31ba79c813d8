#pragma once

#include <QByteArrayList>
#include <QObject>
#include <QTcpServer>

namespace marivelt::test {

// A forwarding HTTP proxy on 127.0.0.1 for plain-HTTP targets on the loopback range:
// each connection is piped to the host and port its first request names (absolute form).
// The request lines it saw are logged; targets outside 127.0.0.0/8 are refused. Given
// credentials, it answers 407 to every request that does not carry them (Basic).
class HttpTestProxy : public QObject {
    Q_OBJECT
public:
    explicit HttpTestProxy(QObject* parent = nullptr);

    void require_credentials(const QByteArray& user, const QByteArray& password);

    quint16 port() const { return _server.serverPort(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    const QByteArrayList& request_lines() const { return _lines; }
    // Requests answered 407, and requests let through carrying the credentials.
    int refusals() const { return _refusals; }
    int authorized() const { return _authorized; }

private:
    void accept();
    // Takes the requests at the head of a connection not yet piped: answers the refused
    // ones, and connects upstream for the first one let through.
    void serve_pending(QTcpSocket* client, QTcpSocket* upstream, QByteArray& pending);

    QTcpServer _server;
    QByteArrayList _lines;
    QByteArray _expected_authorization;
    int _refusals = 0;
    int _authorized = 0;
};

}  // namespace marivelt::test
