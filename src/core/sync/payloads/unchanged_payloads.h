#pragma once

#include "core/database/table_change_counts.h"
#include "core/sync/payloads/saved_payload_facts.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace marivelt {

// What a payload cycle may leave undone, from what the last cycles of the same payload
// found. `stamp` is the change stamp of the payload's tables, taken before its export;
// `revision` the cloud file's revision as the service names it. Kept in memory, and
// past the process as SavedPayloadFacts, which hold for the database's content.
class UnchangedPayloads {
public:
    // Before a run's payload cycles, with the cloud folder (provider and path): another
    // folder forgets everything.
    void start(const QString& folder);

    // The cloud file is still the revision the last cycle found holding the merge, and
    // no row of the payload's tables changed since: nothing to do.
    bool can_skip(const QString& file_name, const std::optional<QString>& revision,
                  const TableChangeStamp& stamp) const;
    // The digest of the bytes this device uploaded last, when no row of the payload's
    // tables changed since: a cloud file with exactly these bytes still holds the merge.
    // Empty otherwise.
    QByteArray own_upload(const QString& file_name, const TableChangeStamp& stamp) const;
    // The revision the service gives those bytes, where their service's content hash
    // could be computed here: a cloud file of that revision holds them, unread.
    std::optional<QString> own_upload_revision(const QString& file_name, const TableChangeStamp& stamp) const;
    // The digest of the cloud's bytes that the last cycle merged and applied here, when
    // the cloud file is still that revision: local rows whose file text has this digest
    // hold the merge. Empty otherwise.
    QByteArray applied_cloud_copy(const QString& file_name, const std::optional<QString>& revision) const;

    // After a cycle that found both sides holding the merge.
    void settled(const QString& file_name, const std::optional<QString>& revision, const TableChangeStamp& stamp);
    // After a cycle that found the local rows holding the merge and uploaded it: the
    // SHA-256 of the bytes it uploaded and, when known, the revision the service gives
    // them. Whether the cloud still holds them is told at the next cycle.
    void uploaded(const QString& file_name, const QByteArray& digest, const TableChangeStamp& stamp,
                  const std::optional<QString>& revision = std::nullopt);
    // After a cycle that applied the merge of the cloud's copy (of that revision and
    // digest) and had nothing to upload.
    void applied(const QString& file_name, const std::optional<QString>& revision, const QByteArray& cloud_digest);
    // After any other cycle: the next one runs in full.
    void cycled(const QString& file_name);

    // A run that failed, a full pull or a force push: the next run cycles in full.
    void forget();

    bool empty() const { return _settled.empty() && _uploads.empty() && _applied.empty(); }
    // The facts of the payload files whose stamp is still the one in `stamps` (no row of
    // theirs changed since they were found), for keeping past the process.
    std::map<QString, SavedPayloadFacts> saved(const std::map<QString, TableChangeStamp>& stamps) const;
    // Takes saved facts back, after a start, as found at the stamps in `stamps` (taken
    // when the database was found holding what it held when they were saved). A file
    // without a stamp there is left out.
    void restore(const std::map<QString, SavedPayloadFacts>& facts, const std::map<QString, TableChangeStamp>& stamps);

private:
    struct Settled {
        QString revision;
        TableChangeStamp stamp;
    };
    struct Upload {
        QByteArray digest;
        TableChangeStamp stamp;
        std::optional<QString> revision;
    };
    struct Applied {
        QString revision;
        QByteArray digest;
    };

    QString _folder;
    std::map<QString, Settled> _settled;  // by payload file name
    std::map<QString, Upload> _uploads;
    std::map<QString, Applied> _applied;
};

}  // namespace marivelt
