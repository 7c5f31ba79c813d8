#pragma once

#include <QByteArrayList>
#include <QObject>
#include <QTcpServer>

namespace marivelt::test {

// A forwarding HTTP proxy on 127.0.0.1 for plain-HTTP targets on the loopback range:
// each connection is piped to the host and port its first request names (absolute form).
// The request lines it saw are logged; targets outside 127.0.0.0/8 are refused.
class HttpTestProxy : public QObject {
    Q_OBJECT
public:
    explicit HttpTestProxy(QObject* parent = nullptr);

    quint16 port() const { return _server.serverPort(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    const QByteArrayList& request_lines() const { return _lines; }

private:
    void accept();

    QTcpServer _server;
    QByteArrayList _lines;
};

}  // namespace marivelt::test
