#pragma once

#include <QString>

#include <chrono>

namespace marivelt {

// The safety copy a sync run takes before it changes anything: the database through
// SQLite's online backup (what the write-ahead log still holds included), with the vault
// key file and the settings beside it, all owner-only, in the data directory's
// "backups". Only the last KEPT sets stay, and the newest set whose key file differs
// from the current one. Blocking: runs on a worker thread.
class PreSyncBackup {
public:
    static constexpr int KEPT = 10;

    explicit PreSyncBackup(QString data_dir);

    QString backups_dir() const;

    // Returns the database copy's path; empty when there is no database to copy.
    QString take(std::chrono::system_clock::time_point now) const;

private:
    void prune() const;

    QString _data_dir;
};

}  // namespace marivelt
