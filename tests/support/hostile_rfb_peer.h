#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace marivelt::test {

// An RFB server on 127.0.0.1 that serves one client a desktop of the size it is told and then,
// without waiting for the client's requests, floods it with one-pixel Raw updates until the client
// goes or the peer is destroyed. The client's own messages are read and dropped, so its writes
// never stall. A desktop too big for the client is announced all the same: the client must refuse it.
class HostileRfbPeer {
public:
    HostileRfbPeer(int width, int height);
    ~HostileRfbPeer();

    HostileRfbPeer(const HostileRfbPeer&) = delete;
    HostileRfbPeer& operator=(const HostileRfbPeer&) = delete;

    int port() const { return _port; }
    // Updates written so far.
    std::uint64_t updates_sent() const { return _updates.load(); }
    // True once the client has gone (or none came before the peer was destroyed).
    bool client_gone() const { return _gone.load(); }

private:
    void serve();
    bool handshake(int client);
    void flood(int client);

    int _width;
    int _height;
    int _listen_fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _gone{false};
    std::atomic<std::uint64_t> _updates{0};
    std::thread _thread;
};

}  // namespace marivelt::test
