#pragma once

#include <QByteArray>

#include <atomic>
#include <thread>

namespace marivelt::test {

// An SSH server on 127.0.0.1 for the one habit of some servers that matters here: once the
// command of a session has ended it sends the output, the exit status, the end of the stream
// and the channel's close in one go, and ends the TCP connection at once, without waiting for
// the client's close. Any login is taken; each connection runs one exec or shell request.
class ClosingSshServer {
public:
    // `output`: what every session prints before it ends.
    explicit ClosingSshServer(QByteArray output);
    ~ClosingSshServer();

    ClosingSshServer(const ClosingSshServer&) = delete;
    ClosingSshServer& operator=(const ClosingSshServer&) = delete;

    // 0 when the server could not start.
    int port() const { return _port; }

private:
    void serve();
    void serve_one(int client);

    const QByteArray _output;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

}  // namespace marivelt::test
