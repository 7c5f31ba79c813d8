#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class QThreadPool;

namespace marivelt {

// Downloaded files that replace local ones, written in full into their temporaries and waiting
// to be moved over the old files. A replacement must reach the disk before the move, or a crash
// could leave neither the old contents nor the new; one sync of the file system for a whole
// batch costs what a sync of every small file did not. A full batch is committed on `pool`, beside
// the downloads that go on, or at once without one; whatever is still waiting when this ends is
// committed then.
class LocalReplacements {
public:
    explicit LocalReplacements(QThreadPool* pool = nullptr);
    ~LocalReplacements();

    LocalReplacements(const LocalReplacements&) = delete;
    LocalReplacements& operator=(const LocalReplacements&) = delete;

    struct Outcome {
        int moved = 0;         // files now in place
        QStringList failures;  // one text per file left as it was ("Cannot write …: …")
    };

    // `temporary` is closed and holds the whole new contents of `target`. A batch that has
    // grown to `max_waiting` files is handed to the pool (after the one handed before it has
    // ended), so that few files wait at a time.
    void add(const QString& temporary, const QString& target);
    // Files waiting, a batch handed to the pool and not yet in place included.
    qsizetype size() const;
    // Syncs the waiting temporaries to disk, once per file system, then moves each over its
    // target; with what earlier commits (a full batch, put_in_place) did since the last call.
    Outcome commit();
    // Commits what waits now and keeps the outcome for the next commit(): for a transfer that is
    // about to read or write one of the targets.
    void put_in_place();

    static constexpr qsizetype max_waiting = 256;

private:
    struct Waiting {
        QString temporary;
        QString target;
    };
    // What the pool's job shares with this object, which may end before the job runs.
    struct Shared {
        std::mutex mutex;
        std::condition_variable settled;
        std::vector<Waiting> waiting;
        std::vector<Waiting> handed;  // a full batch given to the pool, its job not yet started
        bool committing = false;      // a handed batch is being put in place
        std::size_t in_flight = 0;    // its files
        Outcome earlier;
    };

    // Puts the handed batch in place here when the pool has not started it (a pool busy with
    // jobs that wait for it must not hold it up), or waits until its job has ended.
    static void settle(Shared& shared, std::unique_lock<std::mutex>& lock);
    // Commits the handed batch, if it is still there; `lock` is held on entry and on return.
    static void commit_handed(Shared& shared, std::unique_lock<std::mutex>& lock);
    static Outcome commit_entries(const std::vector<Waiting>& waiting);
    Outcome commit_waiting();

    QThreadPool* _pool;
    std::shared_ptr<Shared> _shared = std::make_shared<Shared>();
};

}  // namespace marivelt
