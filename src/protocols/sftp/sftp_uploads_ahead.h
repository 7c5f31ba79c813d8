#pragma once

#include "protocols/sftp/queued_upload.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace marivelt {

class SftpRequestChannel;

// Small uploads of the queue sent on the channel ahead of their turn: each file's open of its
// temporary, its writes, its close and its rename over the target go out as the replies before
// them come, many files at once, so a folder of small files no longer waits three round trips a
// file in turn. Each file keeps what a single replacement gives: the old contents stay until the
// rename, which goes out only once every write has been acknowledged, and the temporary takes the
// old file's owner, group and mode first. Where a replacement would do otherwise (follow a link,
// write in place because the folder takes no new file, the old owner cannot be kept or the target
// cannot be renamed over), that is left to it at the file's turn. Used by one thread at a time.
class SftpUploadsAhead {
public:
    // How an upload sent ahead ended.
    enum class Ended {
        replaced,         // the new contents are in place
        not_sent,         // it was never sent ahead: upload it as usual
        write_in_place,   // it could not be replaced: write the target in place
        create_in_place,  // its temporary could not be moved to the new name: create the target itself
        replace_plainly,  // the target is a link: replace the file it names as usual
    };

    explicit SftpUploadsAhead(SftpRequestChannel& requests);
    ~SftpUploadsAhead();

    SftpUploadsAhead(const SftpUploadsAhead&) = delete;
    SftpUploadsAhead& operator=(const SftpUploadsAhead&) = delete;

    // Sends, in order, the listed uploads not yet under way, while they are small, up to the first
    // that is not or that writes a target an earlier one writes. One under way that is no longer
    // listed was cancelled: it is stopped before its rename and its temporary removed.
    void expect(const std::vector<QueuedUpload>& uploads);
    // Waits until the upload `key` has ended and says how, or throws its own failure.
    // `acknowledged` hears its size once the server has every byte and may throw to stop it
    // before the rename.
    Ended finish(const QString& key, const std::function<void(qint64)>& acknowledged);
    // Waits until every upload under way has ended, so that none holds a temporary open.
    void settle();
    // The temporaries that uploads still under way may have left on the server.
    QStringList temporaries_under_way() const;

private:
    struct Entry;

    // Takes the replies the entry's step awaits; when all are there, acts on them.
    bool step(Entry& entry);
    // Steps every entry as its replies come until `done` holds.
    void pump_until(const std::function<bool()>& done);
    void opened(Entry& entry);
    void written(Entry& entry);
    void renamed(Entry& entry);
    // Closes and removes the entry's temporary, without waiting.
    void drop(Entry& entry);
    // Drops the temporary and ends the entry so.
    void end(Entry& entry, Ended how);
    Entry* find(const QString& key);

    SftpRequestChannel& _requests;
    std::vector<std::unique_ptr<Entry>> _entries;  // in the order sent
};

}  // namespace marivelt
