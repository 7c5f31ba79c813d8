#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace marivelt {

// Tells a payload cycle that has nothing to do: the cloud file is still the revision
// this device last merged with, and no row here changed since the end of the last run
// but by the runs' own applies. Changes are the database connection's count of changed
// rows. Kept in memory only: after a start every cycle runs in full once.
class UnchangedPayloads {
public:
    // Before a run's payload cycles, with the cloud folder (provider and path) and the
    // count now.
    void start(const QString& folder, std::int64_t changes);
    bool can_skip(const QString& file_name, const std::optional<QString>& cloud_revision) const;
    // Rows a cycle's own apply changed.
    void count_own_changes(std::int64_t rows) { _own += rows; }
    // After a cycle: the cloud revision it merged with, and whether it found both sides
    // holding the merge already (no apply, no upload). Any other cycle is run in full
    // again next time.
    void cycle_done(const QString& file_name, const std::optional<QString>& cloud_revision, bool settled);
    // After a cycle that found the local rows holding the merge and uploaded it: the
    // SHA-256 of the bytes it uploaded. The cloud's revision of them is not known yet.
    void uploaded(const QString& file_name, const QByteArray& digest);
    // The digest of what this device uploaded last, when nothing here changed since: a
    // cloud file with exactly these bytes still holds the merge. Empty otherwise.
    QByteArray own_upload(const QString& file_name) const;
    // At the end of a run that succeeded: the count after the cycles, before the run's
    // own later writes (the token save) and after them. Any other writer meanwhile
    // leaves nothing to skip at the next run.
    void finish(std::int64_t after_cycles, std::int64_t before_own_writes, std::int64_t at_end);
    // A run that failed, a full pull or a force push: the next run cycles in full.
    void forget();

private:
    QString _folder;
    std::optional<std::int64_t> _baseline;  // the count at the end of the last run without other writers
    std::map<QString, QString> _revisions;  // by payload file name
    std::map<QString, QByteArray> _uploads;  // by payload file name
    std::int64_t _start = 0;
    std::int64_t _own = 0;
    bool _unchanged = false;
};

}  // namespace marivelt
