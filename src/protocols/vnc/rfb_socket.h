#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>

namespace marivelt {

// A blocking TCP socket for the RFB client. QTcpSocket belongs to the thread that made
// it, while a VNC session reads on its reader thread and writes from the GUI thread too,
// so the client uses this small POSIX socket instead. The descriptor is closed only by
// the destructor: shutdown() may be called from any thread at any time and wakes every
// blocked read and write, so no thread ever uses a closed or reused descriptor as long
// as it holds the object.
class RfbSocket {
public:
    RfbSocket() = default;
    ~RfbSocket();

    RfbSocket(const RfbSocket&) = delete;
    RfbSocket& operator=(const RfbSocket&) = delete;

    // Opens a TCP connection; gives up after timeout_ms, or early when stop is set.
    // Throws IoError with the failure's text.
    void connect_to(const QString& host, int port, int timeout_ms, const std::atomic<bool>& stop);

    // Reads exactly size bytes. Each wait lasts at most step_ms; a wait that times out is
    // only repeated, after checking stop. Throws IoError("Connection closing") when stop
    // is set, IoError("VNC connection closed") at the end of the stream.
    void read_exact(char* buffer, std::size_t size, int step_ms, const std::atomic<bool>& stop);
    QByteArray read_exact(std::size_t size, int step_ms, const std::atomic<bool>& stop);
    // Reads and drops size bytes in bounded chunks.
    void discard(std::size_t size, int step_ms, const std::atomic<bool>& stop);

    // Writes every byte or throws IoError; a peer that takes nothing for timeout_ms fails it.
    // Callers serialise whole messages with a lock of their own.
    void write_all(const QByteArray& data, int timeout_ms = 5000);

    // Ends both directions; blocked reads and writes return at once. Safe from any thread.
    void shutdown();

private:
    std::atomic<int> _fd{-1};
    std::atomic<bool> _shut_down{false};
};

}  // namespace marivelt
