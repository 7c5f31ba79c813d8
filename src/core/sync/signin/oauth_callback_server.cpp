/*
 * Receives an authorization code as a plain HTTP request on the loopback interface. start() draws
 * a fresh state and opens the listeners; a connection is then read until its header block ends,
 * answered with one page and closed. A request that meets each condition stores its code and emits
 * a signal, which resumes wait_for_code(). With port 0, start() has to run before the redirect
 * address is used, since the real port is known only once it is bound.
 */
#include "core/sync/signin/oauth_callback_server.h"

#include "utils/errors.h"
#include "utils/logger.h"

#include <openssl/rand.h>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace marivelt {

namespace {

const Logger oauth_callback_server_log("marivelt.core.sync.oauth_callback_server");

constexpr const char* SUCCESS_PAGE =
    "<html><body><h2>Authorization successful!</h2><p>You can close this window and return to "
    "Marivelt.</p></body></html>";

// The 32 random bytes become 43 characters of the URL-safe alphabet, so the state holds no "+",
// "&" or "=" that the query parser would read as something else.
QString random_state() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw StateError("No random source for the sign-in state");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray response(int status, const QByteArray& body) {
    const QByteArray reason = status == 200 ? "OK" : "Bad Request";
    return "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
           "\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

QString callback_query_value(const QByteArray& query, const QByteArray& name) {
    // Splitting comes before decoding, so an escaped "&" or "=" (%26, %3D) stays inside its value.
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        QByteArray key = equals < 0 ? pair : pair.left(equals);
        key.replace('+', ' ');
        if (QByteArray::fromPercentEncoding(key) != name) continue;
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // Blanks are restored before the percent escapes: "a+b%2Bc" gives "a b+c". The other order
        // would turn the escaped plus into a blank too.
        value.replace('+', ' ');
        const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(value));
        if (!decoded.isEmpty()) return decoded;
        // An empty value counts as absent; a later non-empty one is not the first value.
        return {};
    }
    return {};
}

OAuthCallbackServer::OAuthCallbackServer(quint16 port, QObject* parent) : QObject(parent), _port(port) {}

OAuthCallbackServer::~OAuthCallbackServer() = default;

quint16 OAuthCallbackServer::port() const {
    // Before start() and after stop() this is the configured port, which may be 0.
    return _listeners.empty() ? _port : _listeners.front()->serverPort();
}

QString OAuthCallbackServer::redirect_uri() const {
    return QStringLiteral("http://localhost:%1/callback").arg(port());
}

void OAuthCallbackServer::start() {
    // Old listeners go first, or a restart on a fixed port would collide with its own.
    _listeners.clear();
    _code.reset();
    _state = random_state();

    auto ipv4 = std::make_unique<QTcpServer>();
    if (!ipv4->listen(QHostAddress::LocalHost, _port)) {
        throw IoError(QStringLiteral("Cannot listen on port %1: %2").arg(_port).arg(ipv4->errorString()));
    }
    // With port 0 the system has picked one by now; the IPv6 listener must take the same, as the
    // redirect address names a single port.
    const quint16 bound = ipv4->serverPort();
    _listeners.push_back(std::move(ipv4));
    // "localhost" may resolve to ::1 first. A machine without IPv6 is fine; a port
    // someone else holds on ::1 would take the browser's redirect, so it is an error.
    auto ipv6 = std::make_unique<QTcpServer>();
    if (ipv6->listen(QHostAddress::LocalHostIPv6, bound)) {
        _listeners.push_back(std::move(ipv6));
    } else if (ipv6->serverError() == QAbstractSocket::AddressInUseError) {
        const QString reason = ipv6->errorString();
        // Drops the IPv4 listener as well, so that a failed start leaves nothing listening.
        _listeners.clear();
        throw IoError(QStringLiteral("Cannot listen on port %1: %2").arg(bound).arg(reason));
    }
    for (const std::unique_ptr<QTcpServer>& listener : _listeners) {
        QTcpServer* raw = listener.get();
        connect(raw, &QTcpServer::newConnection, this, [this, raw] { accept_from(*raw); });
    }
    oauth_callback_server_log.info("OAuth callback server started on port %d", static_cast<int>(bound));
}

void OAuthCallbackServer::stop() {
    for (const std::unique_ptr<QTcpServer>& listener : _listeners) listener->close();
    // Listeners may be inside their own signal: release them from the event loop.
    for (std::unique_ptr<QTcpServer>& listener : _listeners) listener.release()->deleteLater();
    _listeners.clear();
    oauth_callback_server_log.info("OAuth callback server stopped");
}

QCoro::Task<std::optional<QString>> OAuthCallbackServer::wait_for_code(std::chrono::milliseconds timeout) {
    // The redirect may come before anyone waits; its signal is then already past, and waiting for
    // another would only run into the time-out.
    if (!_code) {
        QCoro::Task<std::optional<std::tuple<>>> arrival = qCoro(this, &OAuthCallbackServer::code_captured, timeout);
        co_await arrival;
    }
    // Taking the code out empties the member, so a second call cannot return the same one. After a
    // time-out it is empty already and the result is none.
    std::optional<QString> code = std::exchange(_code, std::nullopt);
    stop();
    co_return code;
}

void OAuthCallbackServer::accept_from(QTcpServer& listener) {
    while (listener.hasPendingConnections()) {
        QTcpSocket* socket = listener.nextPendingConnection();
        // A pending socket is the listener's child. Moved here, it outlives stop(), which deletes
        // the listeners while the success page may still be on its way.
        socket->setParent(this);
        auto* limit = new QTimer(socket);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, socket, [socket] { socket->abort(); });
        // No answer stops this timer, so it bounds the whole connection, the sending of the page
        // included.
        limit->start(_connection_limit);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_request(*socket); });
        // Bytes that arrived before the connect above gave this handler no signal, so they are
        // read now.
        if (socket->bytesAvailable() > 0) read_request(*socket);
    }
}

void OAuthCallbackServer::read_request(QTcpSocket& socket) {
    // One answer per connection: whatever follows it is read and thrown away.
    if (socket.property("answered").toBool()) {
        socket.readAll();
        return;
    }
    // A request may come in fragments, such as "GET /call" and then "back?code=…". The part so far
    // is kept on the socket, and the search covers the joined bytes, so a blank line split between
    // two reads is still found.
    QByteArray head = socket.property("head").toByteArray() + socket.readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0 && head.size() <= MAX_REQUEST_BYTES) {
        socket.setProperty("head", head);
        return;
    }
    socket.setProperty("answered", true);
    socket.setProperty("head", QVariant());
    if (end < 0 || end > MAX_REQUEST_BYTES) head.clear();  // oversized: answered as a failure
    answer(socket, head.left(end));
}

void OAuthCallbackServer::answer(QTcpSocket& socket, const QByteArray& request_head) {
    const qsizetype line_end = request_head.indexOf("\r\n");
    const QByteArray request_line = line_end < 0 ? request_head : request_head.left(line_end);
    const QList<QByteArray> parts = request_line.split(' ');
    // value() gives an empty array for a missing part, so a malformed request line ends in the
    // failure page.
    const QByteArray method = parts.value(0);
    const QByteArray target = parts.value(1);
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.left(question);
    const QByteArray query = question < 0 ? QByteArray() : target.mid(question + 1);

    const QString code = callback_query_value(query, "code");
    const QString state = callback_query_value(query, "state");
    // The first accepted code stays until it is taken. An absent state reads as empty, and the
    // test for a non-empty `_state` keeps the two from matching.
    const bool accepted =
        !_code && method == "GET" && path == "/callback" && !code.isEmpty() && !_state.isEmpty() && state == _state;

    QByteArray reply;
    int status = 200;
    if (accepted) {
        reply = response(200, SUCCESS_PAGE);
    } else {
        status = 400;
        QString error = callback_query_value(query, "error");
        if (error.isEmpty()) error = QStringLiteral("unknown");
        // The error word comes from the request, so it is escaped before it enters the page.
        reply = response(
            400, "<html><body><h2>Authorization failed: " + error.toHtmlEscaped().toUtf8() + "</h2></body></html>");
    }
    // The query holds the code: it never reaches the log.
    oauth_callback_server_log.debug("OAuth callback: %s", QStringLiteral("\"%1 %2\" %3 %4")
                                                              .arg(QString::fromLatin1(method), QString::fromUtf8(path))
                                                              .arg(status)
                                                              .arg(reply.size()));
    socket.write(reply);
    // Closes only after the queued page has been written out.
    socket.disconnectFromHost();
    if (accepted) {
        // Stored before the signal, because the resumed waiter reads the member.
        _code = code;
        emit code_captured();
    }
}

}  // namespace marivelt
