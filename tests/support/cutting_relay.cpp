#include "support/cutting_relay.h"

#include "support/tcp_peers.h"

#include <cerrno>
#include <chrono>

namespace marivelt::test {

namespace {

// How often a relaying thread looks for a cut while its sockets are quiet.
constexpr int look_ms = 10;

void reset(int fd) {
    const linger abort_on_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::close(fd);
}

// After an orderly end sent both ways, takes what the peers still send until both have ended.
void discard_until_both_end(int a, int b, const std::atomic<bool>& stopping) {
    pollfd polls[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char sink[65536];
    while (!stopping && (polls[0].fd >= 0 || polls[1].fd >= 0)) {
        if (::poll(polls, 2, look_ms) < 0 && errno != EINTR) return;
        for (pollfd& entry : polls) {
            if (entry.fd < 0 || !(entry.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::recv(entry.fd, sink, sizeof sink, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) entry.fd = -1;
        }
    }
}

}  // namespace

CuttingRelay::CuttingRelay(int target_port)
    : _listener(target_port, [this](int client, int server) {
          std::lock_guard lock(_mutex);
          ++_live;
          return [this, client, server, generation = _generation] { relay(client, server, generation); };
      }) {}

CuttingRelay::~CuttingRelay() = default;

void CuttingRelay::cut(Cut kind) {
    {
        std::lock_guard lock(_mutex);
        _kind = kind;
        ++_generation;
    }
    // Each relaying thread breaks its connection within a look; wait until they all have.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(_mutex);
            if (_live == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CuttingRelay::relay(int client, int server, int generation) {
    std::vector<char> buffer(256 * 1024);
    pollfd polls[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    const int peer_of[2] = {server, client};
    bool ended = false;
    while (!_listener.stopping() && !ended) {
        {
            std::lock_guard lock(_mutex);
            if (_generation != generation) break;
        }
        if (::poll(polls, 2, look_ms) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2 && !ended; ++i) {
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::recv(polls[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Blocking sends: a slow reader holds the other side back, as the network would.
            ended = got <= 0 || !send_all(peer_of[i], buffer.data(), static_cast<size_t>(got));
        }
    }
    Cut kind;
    bool was_cut;
    {
        std::lock_guard lock(_mutex);
        kind = _kind;
        was_cut = _generation != generation;
        --_live;
    }
    if (was_cut && kind == Cut::rst) {
        reset(client);
        reset(server);
        return;
    }
    // An orderly end both ways; the peers' last bytes are taken, so the closes send no reset.
    ::shutdown(client, SHUT_WR);
    ::shutdown(server, SHUT_WR);
    discard_until_both_end(client, server, _listener.stopping_flag());
    ::close(client);
    ::close(server);
}

}  // namespace marivelt::test
