#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace marivelt {

// What the last cycle of one payload file found (UnchangedPayloads), without the stamps
// of the process's connection, which end with it: kept in the sync state file so that
// the first run after a start may leave undone what a later run would.
struct SavedPayloadFacts {
    QString settled_revision;                // both sides held the merge, the cloud file at this revision
    QByteArray upload_digest;                // SHA-256 of the bytes this device uploaded last
    std::optional<QString> upload_revision;  // the revision the service gives them, when known
    QString applied_revision;                // the cloud copy of this revision was applied here
    QByteArray applied_digest;               // and its bytes had this SHA-256
    bool operator==(const SavedPayloadFacts&) const = default;
};

// The saved facts of every payload file, with what they hold for: the cloud folder and
// the database's content hash when they were saved. A database of another content (an
// edit, a restore, another program's write) makes them void.
struct SavedUnchangedPayloads {
    QString folder;
    QString database_hash;
    std::map<QString, SavedPayloadFacts> files;  // by payload file name
    bool operator==(const SavedUnchangedPayloads&) const = default;
};

}  // namespace marivelt
