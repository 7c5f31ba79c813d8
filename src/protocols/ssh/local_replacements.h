#pragma once

#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

namespace marivelt {

// Downloaded files that replace local ones, written in full into their temporaries and waiting
// to be moved over the old files. A replacement must reach the disk before the move, or a crash
// could leave neither the old contents nor the new; one sync of the file system for a whole
// batch costs what a sync of every small file did not. Whatever is still waiting when this
// ends is committed then.
class LocalReplacements {
public:
    LocalReplacements() = default;
    ~LocalReplacements();

    LocalReplacements(const LocalReplacements&) = delete;
    LocalReplacements& operator=(const LocalReplacements&) = delete;

    struct Outcome {
        int moved = 0;         // files now in place
        QStringList failures;  // one text per file left as it was ("Cannot write …: …")
    };

    // `temporary` is closed and holds the whole new contents of `target`. A batch that has
    // grown to `max_waiting` files is committed at once, so that few files wait at a time.
    void add(const QString& temporary, const QString& target);
    qsizetype size() const;
    // Syncs the waiting temporaries to disk, once per file system, then moves each over its
    // target; with what earlier commits (a full batch, put_in_place) did since the last call.
    Outcome commit();
    // Commits what waits now and keeps the outcome for the next commit(): for a transfer that is
    // about to read or write one of the targets.
    void put_in_place();

    static constexpr qsizetype max_waiting = 256;

private:
    Outcome commit_waiting();

    struct Waiting {
        QString temporary;
        QString target;
    };

    mutable std::mutex _mutex;
    std::vector<Waiting> _waiting;
    Outcome _earlier;
};

}  // namespace marivelt
