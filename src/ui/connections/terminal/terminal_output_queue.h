#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <deque>

namespace marivelt {

// Received output waiting for the screen model, oldest first. Chunks are kept as they arrived (shared,
// never copied or compacted); `take` hands the oldest waiting bytes on in pieces of bounded size.
class TerminalOutputQueue {
public:
    void push(const QByteArray& chunk) {
        if (chunk.isEmpty()) return;
        _chunks.push_back(chunk);
        _pending += chunk.size();
    }
    qsizetype pending() const { return _pending; }
    bool empty() const { return _pending == 0; }

    // Hands at most `max_bytes` of the oldest output to `sink(const char* data, std::size_t length)`, in order,
    // one call per chunk it reaches; returns the number of bytes handed on.
    template <typename Sink>
    qsizetype take(qsizetype max_bytes, Sink&& sink) {
        qsizetype taken = 0;
        while (taken < max_bytes && !_chunks.empty()) {
            const QByteArray& front = _chunks.front();
            const qsizetype n = std::min(max_bytes - taken, front.size() - _front_at);
            sink(front.constData() + _front_at, std::size_t(n));
            _front_at += n;
            _pending -= n;
            taken += n;
            if (_front_at == front.size()) {
                _chunks.pop_front();
                _front_at = 0;
            }
        }
        return taken;
    }

private:
    std::deque<QByteArray> _chunks;
    qsizetype _front_at = 0;  // bytes of the front chunk already taken
    qsizetype _pending = 0;
};

}  // namespace marivelt
