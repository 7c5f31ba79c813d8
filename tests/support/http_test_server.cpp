/*
 * Runs a scriptable HTTP/1.1 server on the test's own event loop, with a throwaway certificate
 * chain when it speaks TLS. Socket signals drive it: read_from() gathers bytes until a request is
 * whole and records it, answer() looks up the response and sends the head, and send_body() feeds
 * out the body, resumed by bytesWritten or a timer. A connection handles one request at a time;
 * bytes that come meanwhile wait in its buffer. Connections are owned by the server's list, and
 * the socket and timer callbacks hold weak pointers, so a late callback finds nothing once a
 * connection is forgotten.
 */
#include "support/http_test_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace marivelt::test {

namespace {

// Once this much is queued in a socket, send_body() pauses until bytesWritten. A large generated
// body is thus produced at the client's pace and not held in memory whole. The last piece may
// overshoot the limit.
constexpr qint64 WRITE_BUFFER_LIMIT = 1024 * 1024;

// With these deleters the OpenSSL objects are also freed when require() throws halfway through.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertificatePtr = std::unique_ptr<X509, CertificateDeleter>;

// Turns an OpenSSL failure into an exception, so the server's constructor fails and no test runs
// against half a certificate.
void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

// The context supplies the subject and issuer certificates from which values such as "hash" and
// "keyid" are computed, so the public key must be set before this is called.
void add_extension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext() stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// A CA certificate when issuer is null, otherwise a server certificate for 127.0.0.1.
CertificatePtr make_certificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
    CertificatePtr certificate(X509_new());
    require(certificate != nullptr, "allocation");
    X509* cert = certificate.get();
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the number below 2^63, so it fits eight bytes as a positive
    // signed integer: a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* serial_number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(serial_number, X509_get_serialNumber(cert));
    BN_free(serial_number);
    // Valid from an hour ago, which tolerates clocks that differ a little, until 30 days
    // (2,592,000 seconds) from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_set_pubkey(cert, key);
    const bool is_ca = issuer == nullptr;
    // This points into the certificate, so the entry added below changes it in place.
    X509_NAME* name = X509_get_subject_name(cert);
    const char* common_name = is_ca ? "Marivelt test CA" : "127.0.0.1";
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    // A CA names itself as issuer. For the server certificate this must equal the CA's subject, or
    // clients cannot build the chain.
    X509_set_issuer_name(cert, is_ca ? name : X509_get_subject_name(issuer));

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The self-signed CA is its own issuer here too. No configuration database is attached,
    // because the extension values are all given as literal strings.
    X509V3_set_ctx(&context, is_ca ? cert : issuer, cert, nullptr, nullptr, 0);
    add_extension(cert, context, NID_subject_key_identifier, "hash");
    if (is_ca) {
        add_extension(cert, context, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // "keyid" is copied from the issuer's subject key identifier, so the CA certificate must
        // be finished before the server's is made.
        add_extension(cert, context, NID_authority_key_identifier, "keyid");
        add_extension(cert, context, NID_basic_constraints, "CA:FALSE");
        add_extension(cert, context, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(cert, context, NID_ext_key_usage, "serverAuth");
        add_extension(cert, context, NID_subject_alt_name, "IP:127.0.0.1");
    }
    // Signing comes last, because the signature covers all the fields and extensions above.
    // X509_sign() returns the signature's size, or 0 on failure.
    require(X509_sign(cert, is_ca ? key : issuer_key, EVP_sha256()) > 0, "signature");
    return certificate;
}

QByteArray certificate_pem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the bytes are copied into the QByteArray before
    // the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, static_cast<int>(size));
    BIO_free(bio);
    return pem;
}

QByteArray key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the PEM is unencrypted and QSslKey can read it without a passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, static_cast<int>(size));
    BIO_free(bio);
    return pem;
}

// A status not listed still gets a valid status line: 418 goes out as "HTTP/1.1 418 Status".
// Clients decide by the number.
QByteArray reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 407:
            return "Proxy Authentication Required";
        case 409:
            return "Conflict";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// Content-Length is not set here, because answer() derives it from the body when it writes the
// head.
HttpTestResponse HttpTestResponse::text(int status, const QByteArray& body, const QByteArray& type) {
    HttpTestResponse response;
    response.status = status;
    response.body = body;
    response.headers.append({"Content-Type", type});
    return response;
}

HttpTestResponse HttpTestResponse::json(int status, const QByteArray& body) {
    return text(status, body, "application/json");
}

// The location goes out exactly as given, so a test can use a relative or an absolute one.
HttpTestResponse HttpTestResponse::redirect(int status, const QByteArray& location) {
    HttpTestResponse response;
    response.status = status;
    response.headers.append({"Location", location});
    return response;
}

// State of one accepted socket. It must be held by a shared_ptr, as it is in connections_, because
// delayed work takes its handle through weak_from_this().
struct HttpTestServer::Connection : std::enable_shared_from_this<Connection> {
    QPointer<QTcpSocket> socket;
    // Bytes read but not yet used up; it may already hold the start of the next request.
    QByteArray received;
    // Set from the moment a request is taken until its response is finished or cut, and keeps a
    // second one from starting.
    bool answering = false;
    bool close_after = false;
    bool continued = false;  // "100 Continue" sent for the request being read
    HttpTestResponse response;
    // `total` and `sent` count body bytes alone, without the head or the chunk framing.
    qint64 total = 0;
    qint64 sent = 0;
    bool waiting = false;  // a piece delay is running
};

HttpTestServer::HttpTestServer(Scheme scheme, QObject* parent) : QObject(parent), scheme_(scheme) {
    if (scheme_ == Scheme::Https) {
        // Each HTTPS server makes its own CA, so a client that verifies has to be given this
        // instance's CA certificate.
        KeyPtr ca_key(EVP_EC_gen("P-256"));
        KeyPtr server_key(EVP_EC_gen("P-256"));
        require(ca_key && server_key, "key generation");
        CertificatePtr ca = make_certificate(ca_key.get(), nullptr, nullptr);
        CertificatePtr server = make_certificate(server_key.get(), ca.get(), ca_key.get());
        ca_certificate_ = QSslCertificate(certificate_pem(ca.get()), QSsl::Pem);
        certificate_ = QSslCertificate(certificate_pem(server.get()), QSsl::Pem);
        key_ = QSslKey(key_pem(server_key.get()), QSsl::Ec, QSsl::Pem);

        auto ssl_server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate_);
        configuration.setPrivateKey(key_);
        // The server asks its clients for no certificate.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl_server->setSslConfiguration(configuration);
        server_ = std::move(ssl_server);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // With QSslServer a socket joins the pending queue only after its TLS handshake. This signal
    // tells of that moment, whereas newConnection may come before there is a socket to take.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpTestServer::accept_pending);
    if (!server_->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    }
}

HttpTestServer::HttpTestServer(const QHostAddress& address, QObject* parent)
    : QObject(parent), scheme_(Scheme::Http), host_(address.toString()) {
    server_ = std::make_unique<QTcpServer>();
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpTestServer::accept_pending);
    if (!server_->listen(address, 0)) {
        throw std::runtime_error("test HTTP server: cannot listen on " + host_.toStdString());
    }
}

// Moves the listener to a chosen port. Routes, recorded requests and accepted connections stay as
// they are. On false, for instance when the port is taken, the server is left not listening.
bool HttpTestServer::listen_on(quint16 port) {
    server_->close();
    return server_->listen(QHostAddress(host_), port);
}

HttpTestServer::~HttpTestServer() {
    for (auto& connection : connections_) {
        if (connection->socket) {
            // abort() emits disconnected, which would call forget() and erase from connections_
            // while this loop walks it. Cutting the signals first prevents that.
            connection->socket->disconnect(this);
            connection->socket->abort();
        }
    }
}

void HttpTestServer::route(const QByteArray& method, const QByteArray& path, HttpTestHandler handler) {
    routes_.insert({method, path}, std::move(handler));
}

void HttpTestServer::route(const QByteArray& method, const QByteArray& path, const HttpTestResponse& response) {
    // The response is captured by value, so each request gets its own copy and the caller's object
    // may go away.
    route(method, path, [response](const HttpTestRequest&) { return response; });
}

quint16 HttpTestServer::port() const {
    return server_->serverPort();
}

QUrl HttpTestServer::url(const QString& path_and_query) const {
    const QString scheme = scheme_ == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http");
    // The path is put in last, so that an escape in it such as %20 is not taken for a place marker
    // by a later arg(). It follows the port directly and so needs its leading slash.
    return QUrl(QStringLiteral("%1://%2:%3%4").arg(scheme, host_).arg(port()).arg(path_and_query));
}

// Counts recorded requests of any method. Paths are compared without their query, so "/a?x=1"
// counts for "/a".
int HttpTestServer::request_count(const QByteArray& path) const {
    return static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(), [&](const HttpTestRequest& r) { return r.path == path; }));
}

void HttpTestServer::drop_connections() {
    for (auto& connection : connections_) {
        if (connection->socket) {
            connection->socket->abort();
        }
    }
}

void HttpTestServer::accept_pending() {
    while (server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        // Sends small writes at once, so that pieces meant to arrive separately are not held back
        // and merged.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        std::weak_ptr<Connection> weak = connection;
        connections_.push_back(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            // The locked pointer keeps the connection alive through the call, even if the socket
            // disconnects and forget() drops it meanwhile.
            if (auto alive = weak.lock()) {
                read_from(*alive);
            }
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, weak] {
            auto alive = weak.lock();
            // Without the check on `waiting`, the write of one piece would trigger the next at
            // once and defeat the piece delay or the stall.
            if (alive && alive->answering && !alive->waiting) {
                send_body(*alive);
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        // Data that arrived before readyRead was connected has already been signalled, so it must
        // be fetched by hand.
        if (socket->bytesAvailable() > 0) {
            read_from(*connection);
        }
    }
}

void HttpTestServer::forget(QTcpSocket* socket) {
    // This runs inside the socket's own signal, where deleting it directly would pull the object
    // from under its caller.
    socket->deleteLater();
    std::erase_if(connections_, [socket](const auto& connection) { return connection->socket == socket; });
}

void HttpTestServer::read_from(Connection& connection) {
    if (!connection.socket) {
        return;
    }
    connection.received += connection.socket->readAll();
    // The bytes stay in `received`; send_body() arranges another read when the current response is
    // done.
    if (connection.answering) {
        return;
    }
    const qsizetype header_end = connection.received.indexOf("\r\n\r\n");
    if (header_end < 0) {
        return;
    }
    const QList<QByteArray> lines = connection.received.left(header_end).split('\n');
    HttpTestRequest request;
    // Lines were split at the newline, so trimmed() removes the carriage return. value() yields an
    // empty array where a malformed line has too few parts.
    const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
    request.method = request_line.value(0);
    QByteArray target = request_line.value(1);
    if (target.startsWith("http://") || target.startsWith("https://")) {
        request.absolute_form = true;
        const qsizetype path_start = target.indexOf('/', target.indexOf("//") + 2);
        target = path_start < 0 ? QByteArray("/") : target.mid(path_start);
    }
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            // Names are stored in lower case, which is why the lookups below use lower-case names.
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
    }
    // A value that is not a number reads as 0, which means no body.
    const qint64 length = request.header("content-length").toLongLong();
    const qsizetype body_start = header_end + 4;
    // Nothing has been removed from `received` yet, so the head is simply parsed again when more
    // of the body arrives.
    if (connection.received.size() - body_start < length) {
        // A client that asks first (curl does for large bodies) would otherwise wait out
        // its own time-out before sending.
        if (!connection.continued && request.header("expect").toLower() == "100-continue") {
            connection.continued = true;
            connection.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return;
    }
    connection.continued = false;
    request.body = connection.received.mid(body_start, length);
    // Removes just this request; bytes of a following one stay for the next round.
    connection.received.remove(0, body_start + length);
    // Recorded before the answer, so a delayed or cut response still counts as a request seen.
    requests_.append(request);
    answer(connection, request);
}

// Method and path must match a route exactly. Otherwise the fallback decides if one is set, and a
// 404 goes out if not.
HttpTestResponse HttpTestServer::respond_to(const HttpTestRequest& request) const {
    const auto route = routes_.constFind({request.method, request.path});
    if (route == routes_.constEnd()) {
        if (fallback_) return fallback_(request);
        return HttpTestResponse::text(404, "no route");
    }
    return route.value()(request);
}

void HttpTestServer::answer(Connection& connection, const HttpTestRequest& request) {
    connection.answering = true;
    connection.response = respond_to(request);
    connection.close_after = request.header("connection").toLower() == "close";
    connection.sent = 0;
    const HttpTestResponse& response = connection.response;
    connection.total = response.body_source ? response.body_size : response.body.size();

    // May run after a delay during which the client has left, hence the weak pointer and the test
    // of the socket.
    auto start = [this, weak = connection.weak_from_this()] {
        auto alive = weak.lock();
        if (!alive || !alive->socket) {
            return;
        }
        Connection& connection = *alive;
        const HttpTestResponse& response = connection.response;
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason_phrase(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) {
            head += name + ": " + value + "\r\n";
        }
        // HTTP does not allow both framings in one message, so a chunked response carries no
        // length.
        if (response.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            // The full size is announced even when the response will be cut or stalled, which lets
            // the client notice that bytes are lacking.
            head += "Content-Length: " + QByteArray::number(connection.total) + "\r\n";
        }
        if (connection.close_after) {
            head += "Connection: close\r\n";
        }
        head += "\r\n";
        connection.socket->write(head);
        send_body(connection);
    };
    if (response.delay_ms > 0) {
        QTimer::singleShot(response.delay_ms, this, start);
    } else {
        start();
    }
}

// Can be entered many times for one response: it carries on from `sent` and leaves when the socket
// is full, a delay starts or the body is done. An empty body skips the loop and finishes at once.
void HttpTestServer::send_body(Connection& connection) {
    QTcpSocket* socket = connection.socket;
    if (!socket) {
        return;
    }
    const HttpTestResponse& response = connection.response;
    while (connection.sent < connection.total && socket->bytesToWrite() < WRITE_BUFFER_LIMIT) {
        // A negative limit switches the cut off, and 0 closes right after the head. What is
        // already queued is still delivered before the close.
        if (response.cut_after >= 0 && connection.sent >= response.cut_after) {
            connection.answering = false;
            socket->disconnectFromHost();
            return;
        }
        if (response.stall_after >= 0 && connection.sent >= response.stall_after) {
            connection.waiting = true;  // never sends again; the client has to give up
            return;
        }
        // The piece is shortened to end exactly at a limit. With 100 bytes, pieces of 40 and
        // cut_after 50, it sends 40 and then 10, and the next round closes the connection.
        qint64 size = std::min(response.piece_size, connection.total - connection.sent);
        if (response.cut_after >= 0) {
            size = std::min(size, response.cut_after - connection.sent);
        }
        if (response.stall_after >= 0) {
            size = std::min(size, response.stall_after - connection.sent);
        }
        const QByteArray piece = response.body_source ? response.body_source(connection.sent, size)
                                                      : response.body.mid(connection.sent, size);
        if (response.chunked) {
            // Chunk sizes are written in hexadecimal: 26 bytes are announced as "1a".
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        } else {
            socket->write(piece);
        }
        // Advances by what was really produced, so a body_source has to return at least one byte
        // and no more than it was asked for.
        connection.sent += piece.size();
        // No delay follows the last piece, so the response ends without an idle wait.
        if (response.piece_delay_ms > 0 && connection.sent < connection.total) {
            connection.waiting = true;
            QTimer::singleShot(response.piece_delay_ms, this, [this, weak = connection.weak_from_this()] {
                if (auto alive = weak.lock()) {
                    alive->waiting = false;
                    send_body(*alive);
                }
            });
            return;
        }
    }
    if (connection.sent < connection.total) {
        return;  // bytesWritten brings us back
    }
    if (response.cut_after >= 0 && connection.sent >= response.cut_after && response.cut_after < connection.total) {
        connection.answering = false;
        socket->disconnectFromHost();
        return;
    }
    if (response.chunked) {
        // The empty chunk marks the end of the body. A cut response never gets here, so its client
        // sees it as incomplete.
        socket->write("0\r\n\r\n");
    }
    connection.answering = false;
    if (connection.close_after) {
        socket->disconnectFromHost();
        return;
    }
    // Bytes that came during the response will not raise readyRead again, so the next request has
    // to be picked up here. Going through the event loop keeps a row of queued requests from
    // nesting calls ever deeper.
    if (!connection.received.isEmpty()) {
        QTimer::singleShot(0, this, [this, weak = connection.weak_from_this()] {
            if (auto alive = weak.lock()) {
                read_from(*alive);
            }
        });
    }
}

}  // namespace marivelt::test
