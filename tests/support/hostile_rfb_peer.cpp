/*
 * Plays an RFB 3.8 server for a single loopback client, then writes updates as fast as the socket
 * takes them. The constructor opens the port and starts a thread that accepts, shakes hands and
 * floods; during the flood a second thread empties the receiving side. The loops wait in short
 * polls and look at the stop flag the destructor sets, and the test's thread follows progress
 * through atomics.
 */
#include "support/hostile_rfb_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace marivelt::test {

namespace {

// High byte first, the order RFB uses: 258 goes out as the bytes 1 and 2. Bits above the low 16
// are dropped.
void hostile_put16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

void hostile_put32(std::string& out, std::uint32_t value) {
    hostile_put16(out, value >> 16);
    hostile_put16(out, value & 0xFFFF);
}

// False means stopped or disconnected, possibly with part of the data already sent. While there is
// no room to write, the poll times out after 100 ms and the stop flag is looked at again.
bool hostile_write(int fd, const std::string& data, const std::atomic<bool>& stop) {
    std::size_t done = 0;
    while (done < data.size()) {
        if (stop.load()) return false;
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        // MSG_NOSIGNAL makes a departed client an error result here; SIGPIPE would end the whole
        // test process.
        const ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// Discards exactly `size` bytes without looking at them. The min() below keeps it from eating into
// the client's next message.
bool hostile_read(int fd, std::size_t size, const std::atomic<bool>& stop) {
    char buffer[256];
    while (size > 0) {
        if (stop.load()) return false;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        const ssize_t got = ::recv(fd, buffer, std::min(size, sizeof(buffer)), 0);
        if (got <= 0) return false;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

HostileRfbPeer::HostileRfbPeer(int width, int height) : _width(width), _height(height) {
    _listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(_listen_fd, 1);
    // Port 0 was bound, so the kernel chose the port and it has to be read back.
    socklen_t length = sizeof(address);
    ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] { serve(); });
}

HostileRfbPeer::~HostileRfbPeer() {
    _stop.store(true);
    // The thread polls the listening socket, so it must have ended before that is closed.
    if (_thread.joinable()) _thread.join();
    ::close(_listen_fd);
}

void HostileRfbPeer::serve() {
    int client = -1;
    while (!_stop.load() && client < 0) {
        pollfd entry{_listen_fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) client = ::accept(_listen_fd, nullptr, nullptr);
    }
    if (client >= 0) {
        if (handshake(client)) flood(client);
        ::close(client);
    }
    // Also reached when the handshake failed.
    _gone.store(true);
}

bool HostileRfbPeer::handshake(int client) {
    std::string init;
    hostile_put16(init, static_cast<unsigned>(_width));
    hostile_put16(init, static_cast<unsigned>(_height));
    init.append(16, '\0');
    // The length of the name that follows, which must change with it.
    hostile_put32(init, 7);
    init += "hostile";
    // One security type is offered, number 1 (None), and the four zero bytes report success. The
    // first failing step ends the chain.
    return hostile_write(client, "RFB 003.008\n", _stop) && hostile_read(client, 12, _stop) &&
           hostile_write(client, std::string("\x01\x01", 2), _stop) && hostile_read(client, 1, _stop) &&
           hostile_write(client, std::string(4, '\0'), _stop) && hostile_read(client, 1, _stop) &&
           hostile_write(client, init, _stop);
}

void HostileRfbPeer::flood(int client) {
    // Everything the client sends (its set-up, its update requests, input) is read and dropped.
    std::atomic<bool> client_closed{false};
    std::thread drain([&] {
        char buffer[4096];
        while (!_stop.load() && !client_closed.load()) {
            pollfd entry{client, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            if (::recv(client, buffer, sizeof(buffer), 0) <= 0) client_closed.store(true);
        }
    });
    // A batch of one-pixel updates walking over the desktop, written as one piece.
    constexpr int batch = 2048;
    std::uint64_t sequence = 0;
    while (!_stop.load() && !client_closed.load()) {
        std::string updates;
        updates.reserve(batch * 20);
        for (int i = 0; i < batch; ++i, ++sequence) {
            updates.push_back('\0');  // FramebufferUpdate
            updates.push_back('\0');
            hostile_put16(updates, 1);
            // x moves with each update and y with every seventh: at width 100, update 205 lands on
            // x 5, y 29. Both sizes must be above zero here.
            hostile_put16(updates, static_cast<unsigned>(sequence % static_cast<unsigned>(_width)));
            hostile_put16(updates, static_cast<unsigned>((sequence / 7) % static_cast<unsigned>(_height)));
            hostile_put16(updates, 1);
            hostile_put16(updates, 1);
            hostile_put32(updates, 0);  // Raw
            updates.push_back(static_cast<char>(sequence & 0xFF));
            updates.push_back(static_cast<char>((sequence >> 8) & 0xFF));
            updates.push_back(static_cast<char>((sequence >> 16) & 0xFF));
            updates.push_back('\0');
        }
        if (!hostile_write(client, updates, _stop)) break;
        // Counted by whole batches; one that broke off midway is left out.
        _updates.fetch_add(batch);
    }
    // Releases the drain thread when writing failed first. It uses this function's locals, so it
    // must be joined before returning.
    client_closed.store(true);
    drain.join();
}

}  // namespace marivelt::test
