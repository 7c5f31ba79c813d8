#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace marivelt {

// The loopback end of an authorization-code sign-in: it listens on 127.0.0.1 (and ::1,
// where the machine has IPv6) for the browser's redirect to "/callback" and hands the
// code over once a request carries the `state` this start made. Requests that do not
// qualify get the failure page and leave it listening, so a stray request cannot end a
// sign-in. Runs on the GUI thread's event loop.
class OAuthCallbackServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 DEFAULT_PORT = 8765;
    // Limits for one browser connection; the request line and headers only.
    static constexpr qsizetype MAX_REQUEST_BYTES = 8 * 1024;

    explicit OAuthCallbackServer(quint16 port = DEFAULT_PORT, QObject* parent = nullptr);
    ~OAuthCallbackServer() override;

    // "http://localhost:PORT/callback"; with port 0, the port bound by start().
    QString redirect_uri() const;
    const QString& state() const { return _state; }
    quint16 port() const;

    // Makes a new state and listens. Raises IoError when the port is taken.
    void start();
    // The code, or none when no valid callback came within the time-out; the server is
    // stopped either way.
    QCoro::Task<std::optional<QString>> wait_for_code(std::chrono::milliseconds timeout = std::chrono::seconds(120));
    void stop();

    // How long one connection may take to send its request.
    void set_connection_time_limit(std::chrono::milliseconds limit) { _connection_limit = limit; }

signals:
    void code_captured();

private:
    void accept_from(QTcpServer& listener);
    void read_request(QTcpSocket& socket);
    void answer(QTcpSocket& socket, const QByteArray& request_head);

    quint16 _port;
    std::vector<std::unique_ptr<QTcpServer>> _listeners;
    QString _state;
    std::optional<QString> _code;
    std::chrono::milliseconds _connection_limit = std::chrono::seconds(10);
};

// Parses the query part of a request target as browsers send it: "+" is a blank,
// percent escapes are decoded, the first value of a name wins, empty values are absent.
QString callback_query_value(const QByteArray& query, const QByteArray& name);

}  // namespace marivelt
