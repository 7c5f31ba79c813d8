/*
 * Carries pieces from the calling thread to the file through a queue under one mutex, with one
 * condition variable for both directions: new work for the thread, finished work for commit().
 * open() has to succeed first, as it starts the thread that empties the queue. While that thread
 * runs it alone touches the file, and commit() does so only after joining it, so the file needs no
 * lock.
 */
#include "core/sync/providers/sink_writer.h"

#include <QSaveFile>

#include <atomic>
#include <cstdint>

namespace marivelt {

namespace {

std::atomic<std::int64_t> write_delay_ms{0};

}  // namespace

void SinkWriter::set_write_delay_for_testing(std::chrono::milliseconds delay) {
    write_delay_ms = delay.count();
}

SinkWriter::SinkWriter(const QString& path, qint64 low_water, std::function<void()> room)
    : _file(std::make_unique<QSaveFile>(path)), _low_water(low_water), _room(std::move(room)) {}

SinkWriter::~SinkWriter() {
    {
        const std::lock_guard held(_lock);
        _stopping = true;
        _pieces.clear();
    }
    _changed.notify_all();
    if (_thread.joinable()) _thread.join();
    // A file never committed is removed by its own destructor.
}

QString SinkWriter::open() {
    if (!_file->open(QIODevice::WriteOnly)) return _file->errorString();
    _thread = std::thread([this] { run(); });
    return {};
}

void SinkWriter::write(QByteArray piece) {
    if (piece.isEmpty()) return;
    {
        const std::lock_guard held(_lock);
        _queued += piece.size();
        if (_queued > _low_water) _was_full = true;
        _pieces.push_back(std::move(piece));
    }
    _changed.notify_all();
}

qint64 SinkWriter::queued() const {
    const std::lock_guard held(_lock);
    return _queued;
}

QString SinkWriter::failure() const {
    const std::lock_guard held(_lock);
    return _failure;
}

void SinkWriter::run() {
    std::unique_lock held(_lock);
    for (;;) {
        _changed.wait(held, [this] { return _stopping || !_pieces.empty(); });
        if (_stopping) return;
        QByteArray piece = std::move(_pieces.front());
        _pieces.pop_front();
        _writing = true;
        // Read under the lock, since the write below runs without it.
        const bool failed = !_failure.isEmpty();
        held.unlock();
        if (const std::int64_t delay = write_delay_ms.load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        QString error;
        // After a failure the rest is only taken off the queue, so that the caller goes on.
        if (!failed && _file->write(piece) != piece.size()) error = _file->errorString();
        held.lock();
        _writing = false;
        if (_failure.isEmpty() && !error.isEmpty()) _failure = error;
        _queued -= piece.size();
        // The flag makes this fire once per fall: with a mark of 100 and two pieces of 60 queued,
        // the count goes 120, 60, 0 and only the step to 60 calls `_room`.
        const bool room = _was_full && _queued <= _low_water;
        if (room) _was_full = false;
        _changed.notify_all();
        if (room && _room) {
            // The callback may call queued(), which takes this same mutex and would block for good
            // if it were still held.
            held.unlock();
            _room();
            held.lock();
        }
    }
}

QString SinkWriter::commit() {
    {
        std::unique_lock held(_lock);
        // An empty queue is not enough: the last piece leaves it before it is written, and
        // `_writing` covers that gap.
        _changed.wait(held, [this] { return _pieces.empty() && !_writing; });
        _stopping = true;
    }
    _changed.notify_all();
    if (_thread.joinable()) _thread.join();
    if (!_failure.isEmpty()) {
        _file->cancelWriting();
        return _failure;
    }
    if (!_file->commit()) return _file->errorString();
    return {};
}

}  // namespace marivelt
