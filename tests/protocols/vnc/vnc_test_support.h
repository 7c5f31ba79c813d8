#pragma once

// Shared by the VNC tests: awaiting a connect from a test body, and a scripted RFB
// server on 127.0.0.1 for what a real server will not send.

#include "protocols/vnc/connection.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

namespace marivelt::test {

// Records a signal's arguments on the thread of the test. QSignalSpy would record them
// on the emitting thread (the reader), racing with the test that reads them.
class SignalLog : public QObject, public QList<QVariantList> {
public:
    template <typename Sender, typename Owner, typename... Args>
    SignalLog(Sender* sender, void (Owner::*signal)(Args...)) {
        QObject::connect(sender, signal, this, [this](Args... args) {
            append(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...});
        });
    }
};

struct ConnectOutcome {
    bool done = false;
    std::optional<std::string> failure;
};

inline QCoro::Task<> connect_into(VNCConnection* connection, ConnectOutcome* outcome) {
    try {
        co_await connection->connect();
    } catch (const std::exception& error) {
        outcome->failure = error.what();
    }
    outcome->done = true;
}

// Runs connect() to its end; the failure text, or none on success.
inline std::optional<std::string> connect_and_wait(VNCConnection& connection, int timeout_ms = 20000) {
    ConnectOutcome outcome;
    QCoro::Task<> task = connect_into(&connection, &outcome);
    if (!QTest::qWaitFor([&] { return outcome.done; }, timeout_ms)) return std::string("connect did not finish");
    return outcome.failure;
}

inline QByteArray be16(unsigned value) {
    QByteArray out;
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
    return out;
}

inline QByteArray be32(std::uint32_t value) {
    return be16(value >> 16) + be16(value & 0xFFFF);
}

inline std::uint32_t read_be32(const QByteArray& data, int offset) {
    auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data.at(offset + i))); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

inline unsigned read_be16(const QByteArray& data, int offset) {
    return (static_cast<unsigned char>(data.at(offset)) << 8) | static_cast<unsigned char>(data.at(offset + 1));
}

// A pixel in the client's wire format: blue, green, red, unused.
inline QByteArray wire_pixel(int red, int green, int blue) {
    QByteArray out;
    out.append(static_cast<char>(blue));
    out.append(static_cast<char>(green));
    out.append(static_cast<char>(red));
    out.append('\0');
    return out;
}

inline QByteArray rect_header(int x, int y, int width, int height, std::int32_t encoding) {
    return be16(x) + be16(y) + be16(width) + be16(height) + be32(static_cast<std::uint32_t>(encoding));
}

// The server's side of one accepted client.
class FakePeer {
public:
    explicit FakePeer(int fd) : _fd(fd) {}

    QByteArray read(std::size_t size, int timeout_ms = 10000) {
        QByteArray data;
        while (static_cast<std::size_t>(data.size()) < size) {
            pollfd entry{_fd, POLLIN, 0};
            if (::poll(&entry, 1, timeout_ms) <= 0) throw std::runtime_error("fake server: read timed out");
            char chunk[4096];
            const ssize_t got = ::recv(
                _fd, chunk, std::min<std::size_t>(sizeof(chunk), size - static_cast<std::size_t>(data.size())), 0);
            if (got <= 0) throw std::runtime_error("fake server: client closed");
            data.append(chunk, got);
        }
        return data;
    }

    // True when the client closes without sending anything more.
    bool sees_end(int timeout_ms = 30000) {
        pollfd entry{_fd, POLLIN, 0};
        if (::poll(&entry, 1, timeout_ms) <= 0) return false;
        char byte;
        return ::recv(_fd, &byte, 1, 0) == 0;
    }

    void write(const QByteArray& data) {
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t sent = ::send(_fd, data.constData() + done, data.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) throw std::runtime_error("fake server: write failed");
            done += sent;
        }
    }

    // Version, security type None, ServerInit, and the client's three set-up messages.
    void handshake(int width, int height, const QByteArray& name = "fake") {
        write("RFB 003.008\n");
        read(12);
        write(QByteArray("\x01\x01", 2));
        read(1);
        write(be32(0));
        read(1);  // ClientInit
        write(be16(width) + be16(height) + QByteArray(16, '\0') + be32(name.size()) + name);
        read(20 + 12 + 10);  // SetPixelFormat, SetEncodings, FramebufferUpdateRequest
    }

    void framebuffer_update(const QList<QByteArray>& rectangles) {
        QByteArray message("\x00\x00", 2);
        message += be16(rectangles.size());
        for (const QByteArray& rectangle : rectangles) message += rectangle;
        write(message);
    }

private:
    int _fd;
};

// Accepts one client on 127.0.0.1 and runs a script against it on its own thread.
class FakeRfbServer {
public:
    using Script = std::function<void(FakePeer&)>;

    explicit FakeRfbServer(Script script) : _script(std::move(script)) {
        _listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(_listen_fd, 1);
        socklen_t length = sizeof(address);
        ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }

    ~FakeRfbServer() {
        _stop.store(true);
        if (_thread.joinable()) _thread.join();
        ::close(_listen_fd);
    }

    int port() const { return _port; }
    // Whether a client has connected, so that its script runs.
    bool accepted() const { return _accepted.load(); }

    // Waits for the script to end; its failure text, or empty.
    std::string wait(int timeout_ms = 60000) {
        std::unique_lock lock(_mutex);
        if (!_finished_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return _finished; })) {
            return "fake server script did not finish";
        }
        return _failure;
    }

private:
    void serve() {
        std::string failure;
        int client = -1;
        while (!_stop.load() && client < 0) {
            pollfd entry{_listen_fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) > 0) client = ::accept(_listen_fd, nullptr, nullptr);
        }
        if (client >= 0) {
            _accepted.store(true);
            try {
                FakePeer peer(client);
                _script(peer);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            ::close(client);
        } else {
            failure = "no client connected";
        }
        std::lock_guard lock(_mutex);
        _failure = failure;
        _finished = true;
        _finished_cv.notify_all();
    }

    Script _script;
    int _listen_fd = -1;
    int _port = 0;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _accepted{false};
    std::mutex _mutex;
    std::condition_variable _finished_cv;
    bool _finished = false;
    std::string _failure;
};

}  // namespace marivelt::test
