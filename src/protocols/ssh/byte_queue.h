#pragma once

#include <QByteArray>

namespace marivelt {

// A first-in first-out byte buffer that consumes from the front without moving the
// rest on every read; it compacts only once the consumed part outweighs the remainder.
class ByteQueue {
public:
    qsizetype size() const { return _data.size() - _head; }
    bool empty() const { return size() == 0; }
    const char* data() const { return _data.constData() + _head; }

    void append(const char* bytes, qsizetype length) { _data.append(bytes, length); }
    // Copies: the queue never shares its buffer with the caller's array, which may live
    // on another thread.
    void append(const QByteArray& bytes) { _data.append(bytes.constData(), bytes.size()); }

    // Copies up to `length` bytes from the front without consuming them.
    QByteArray peek(qsizetype length) const { return QByteArray(data(), qMin(length, size())); }

    void consume(qsizetype length) {
        _head += qMin(length, size());
        if (_head == _data.size()) {
            _data.clear();
            _head = 0;
        } else if (_head > 65536 && _head > _data.size() / 2) {
            _data.remove(0, _head);
            _head = 0;
        }
    }

    QByteArray take(qsizetype length) {
        QByteArray front = peek(length);
        consume(front.size());
        return front;
    }

    QByteArray take_all() {
        QByteArray all = _head == 0 ? std::move(_data) : QByteArray(data(), size());
        _data = QByteArray();
        _head = 0;
        return all;
    }

    void clear() {
        _data.clear();
        _head = 0;
    }

private:
    QByteArray _data;
    qsizetype _head = 0;
};

}  // namespace marivelt
