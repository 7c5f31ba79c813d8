#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSaveFile;

namespace marivelt {

// Writes a download's pieces into its temporary file on a thread of its own, so that a
// disk slow to take them (a cache full of pages still to be written back) never holds the
// thread the pieces arrive on. What waits to be written is bounded by the caller, which
// stops taking pieces while `queued()` is at its limit and is told when there is room.
class SinkWriter {
public:
    // `room` is called on the writer's thread each time the pieces waiting fall to
    // `low_water` or below after having been above it.
    SinkWriter(const QString& path, qint64 low_water, std::function<void()> room);
    // Stops and drops the file unless it was committed.
    ~SinkWriter();

    SinkWriter(const SinkWriter&) = delete;
    SinkWriter& operator=(const SinkWriter&) = delete;

    // Opens the temporary file; the reason when it cannot be.
    QString open();
    void write(QByteArray piece);
    // Bytes handed over and not written yet.
    qint64 queued() const;
    // The first write error so far; empty while none.
    QString failure() const;
    // Waits for every piece, then syncs the file to disk and renames it over the target;
    // the reason when any of it failed. May run on any one thread.
    QString commit();

    // Tests make the disk slower than the network with it: each piece waits this long first.
    static void set_write_delay_for_testing(std::chrono::milliseconds delay);

private:
    void run();

    std::unique_ptr<QSaveFile> _file;
    const qint64 _low_water;
    std::function<void()> _room;
    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::deque<QByteArray> _pieces;
    qint64 _queued = 0;
    bool _writing = false;  // a piece is taken and not written yet
    bool _was_full = false;
    bool _stopping = false;
    QString _failure;
    std::thread _thread;
};

}  // namespace marivelt
