/*
 * Each connection is carried by one relay() call that moves bytes both ways through a timed queue
 * per direction. A chunk is stamped on arrival with the time it may leave, and the loop sends what
 * is due, then polls for input or for the next due time. The calls share the generation counter
 * with cut(), and each ends when the number changes.
 */
#include "support/delaying_relay.h"

#include "support/tcp_peers.h"

#include <cerrno>
#include <deque>

namespace marivelt::test {

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
    size_t sent = 0;
};

// One direction of a relayed connection: bytes read from `from` wait in `queue` until due.
struct Direction {
    int from;
    int to;
    std::deque<Chunk> queue;
    bool read_closed = false;
};

}  // namespace

// The outer function gets an accepted pair of sockets and returns the work for that connection,
// which then owns and closes both.
DelayingRelay::DelayingRelay(int target_port, std::chrono::milliseconds delay_each_way)
    : _delay(delay_each_way), _listener(target_port, [this](int client, int server) {
          return [this, client, server] { relay(client, server); };
      }) {}

DelayingRelay::~DelayingRelay() = default;

void DelayingRelay::cut() {
    // Loops compare this with the number they started under and leave at their next round, at most
    // about 50 ms of polling later.
    ++_generation;
}

void DelayingRelay::relay(int client, int server) {
    const int generation = _generation;
    Direction directions[2] = {{client, server, {}, false}, {server, client, {}, false}};
    std::vector<char> buffer(256 * 1024);
    while (!_listener.stopping() && _generation == generation) {
        const Clock::time_point now = Clock::now();
        pollfd polls[2];
        int timeout_ms = 50;
        for (int i = 0; i < 2; ++i) {
            Direction& direction = directions[i];
            // Due bytes out, as far as the socket takes them.
            while (!direction.queue.empty() && direction.queue.front().due <= now) {
                Chunk& chunk = direction.queue.front();
                const ssize_t put = ::send(direction.to, chunk.bytes.data() + chunk.sent,
                                           chunk.bytes.size() - chunk.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (put < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    goto done;
                }
                chunk.sent += static_cast<size_t>(put);
                // A partly sent chunk stays in front, and `sent` marks where the next round goes
                // on.
                if (chunk.sent < chunk.bytes.size()) break;
                direction.queue.pop_front();
            }
            // The end of the stream is passed on after the last queued byte, so the delay cannot
            // lose data.
            if (direction.read_closed && direction.queue.empty()) ::shutdown(direction.to, SHUT_WR);
            polls[i] = {direction.from, static_cast<short>(direction.read_closed ? 0 : POLLIN), 0};
            if (!direction.queue.empty()) {
                const auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(direction.queue.front().due - now);
                // The cast rounds down, so one is added: 12.4 ms becomes 13. An overdue chunk
                // facing a full socket is retried after 1 ms.
                timeout_ms = std::max(1, std::min<int>(timeout_ms, static_cast<int>(wait.count()) + 1));
            }
        }
        if (directions[0].read_closed && directions[1].read_closed && directions[0].queue.empty() &&
            directions[1].queue.empty())
            break;
        if (::poll(polls, 2, timeout_ms) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::recv(directions[i].from, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0) {
                directions[i].queue.push_back(
                    {Clock::now() + _delay, std::vector<char>(buffer.begin(), buffer.begin() + got)});
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                directions[i].read_closed = true;
            }
        }
    }
done:
    ::close(client);
    ::close(server);
}

}  // namespace marivelt::test
