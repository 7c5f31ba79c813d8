#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace marivelt::test {

struct HttpTestRequest {
    QByteArray method;
    QByteArray path;                       // without the query
    QByteArray query;                      // without the "?"
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    bool absolute_form = false;  // the target named scheme and host, as sent through a proxy

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// What a route answers. The defaults give a plain 200 with the body and its length.
struct HttpTestResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // A body produced on demand instead of `body` (large downloads): returns up to
    // `max` bytes starting at `offset` of a body of `body_size` bytes.
    std::function<QByteArray(qint64 offset, qint64 max)> body_source;
    qint64 body_size = -1;

    bool chunked = false;     // Transfer-Encoding: chunked instead of Content-Length
    int delay_ms = 0;         // wait before the status line
    qint64 cut_after = -1;    // close the connection after this many body bytes
    qint64 stall_after = -1;  // stop sending (but keep the connection) after this many body bytes
    int piece_delay_ms = 0;   // pause between pieces of the body
    qint64 piece_size = 64 * 1024;

    static HttpTestResponse text(int status, const QByteArray& body, const QByteArray& type = "text/plain");
    static HttpTestResponse json(int status, const QByteArray& body);
    static HttpTestResponse redirect(int status, const QByteArray& location);
};

using HttpTestHandler = std::function<HttpTestResponse(const HttpTestRequest&)>;

// A loopback HTTP or HTTPS server with scripted routes, run on the test's own event
// loop. Over HTTPS it presents a certificate for 127.0.0.1 issued by a CA made for
// this server only; clients trust it by adding ca_certificate(), never by ignoring
// TLS errors. Requests to a path without a route get 404.
class HttpTestServer : public QObject {
    Q_OBJECT
public:
    enum class Scheme { Http, Https };

    explicit HttpTestServer(Scheme scheme = Scheme::Http, QObject* parent = nullptr);
    // A plain HTTP server on another loopback address (127.0.0.2 for a "foreign" host).
    HttpTestServer(const QHostAddress& address, QObject* parent = nullptr);
    ~HttpTestServer() override;

    void route(const QByteArray& method, const QByteArray& path, HttpTestHandler handler);
    void route(const QByteArray& method, const QByteArray& path, const HttpTestResponse& response);
    // Answers every request no route takes.
    void fallback(HttpTestHandler handler) { fallback_ = std::move(handler); }

    quint16 port() const;
    // Listens on a fixed port instead (a server tried by hand); false when it is taken.
    bool listen_on(quint16 port);
    QUrl url(const QString& path_and_query = QStringLiteral("/")) const;
    QSslCertificate ca_certificate() const { return ca_certificate_; }

    const QList<HttpTestRequest>& requests() const { return requests_; }
    int request_count(const QByteArray& path) const;
    // Closes every open connection, as a server that goes away would.
    void drop_connections();

private:
    struct Connection;

    void accept_pending();
    void read_from(Connection& connection);
    void answer(Connection& connection, const HttpTestRequest& request);
    void send_body(Connection& connection);
    void forget(QTcpSocket* socket);
    HttpTestResponse respond_to(const HttpTestRequest& request) const;

    Scheme scheme_;
    std::unique_ptr<QTcpServer> server_;
    QSslCertificate ca_certificate_;
    QSslCertificate certificate_;
    QSslKey key_;
    QMap<QPair<QByteArray, QByteArray>, HttpTestHandler> routes_;
    HttpTestHandler fallback_;
    QString host_ = QStringLiteral("127.0.0.1");
    QList<HttpTestRequest> requests_;
    std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace marivelt::test
