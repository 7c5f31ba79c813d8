#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marivelt {

// The time of every record's copy as this device and the cloud last held it alike, by
// entity type and sync_uuid. A copy whose time differs from it was changed on that side
// since, whatever the clock that stamped it says: the merge and the lost-change report
// tell changes made here from those made elsewhere by it, not by comparing the clocks
// of two devices.
class SyncedCopies {
public:
    // What a file of them may hold, so that a damaged one cannot take the memory.
    static constexpr qint64 LARGEST_FILE = 256LL * 1024 * 1024;

    // The time of the copy last held alike; none when this device never synced the record.
    std::optional<std::string_view> time_of(std::string_view entity_type, std::string_view uuid) const;
    // Whether the entity type's copies were ever recorded here.
    bool knows(std::string_view entity_type) const;
    bool empty() const { return _types.empty(); }
    std::size_t size() const;

    // The copies of `spec`'s entity types in a payload as sanitising or merging leaves it.
    static SyncedCopies of(const SyncPayloadSpec& spec, const PayloadJson& payload);
    // Takes `newer`'s entity types as they are there, keeping the others.
    void replace(const SyncedCopies& newer);

    // The text of a file of them, read into one block of its size: none when it cannot be
    // read or is larger than LARGEST_FILE. Blocking, for the worker pool.
    static std::optional<QByteArray> file_text(const QString& path);
    // A JSON object naming the cloud folder they are of.
    QByteArray to_text(const QString& folder) const;
    // The folder and the copies; none for a text that is no such object or is too large.
    // The copies keep `text` (shared, not copied) while they last.
    static std::optional<std::pair<QString, SyncedCopies>> from_text(const QByteArray& text);
    // The same through the general reader alone, which from_text leaves a text to when it
    // holds anything but plain texts laid out as to_text writes them: for tests.
    static std::optional<std::pair<QString, SyncedCopies>> from_text_in_full(const QByteArray& text);

    bool operator==(const SyncedCopies& other) const;

private:
    // One type's copies. Their texts lie in one block, not one allocation each: a large
    // vault's hundreds of thousands of them were most of the first run's reading. The
    // block read from a file is the file's text itself, shared by every type.
    struct Copies {
        struct Entry {
            std::uint32_t uuid_at = 0;
            std::uint32_t uuid_size = 0;
            std::uint32_t time_at = 0;
            std::uint32_t time_size = 0;
        };
        QByteArray text;
        std::vector<Entry> entries;

        std::string_view uuid(const Entry& entry) const { return {text.constData() + entry.uuid_at, entry.uuid_size}; }
        std::string_view time(const Entry& entry) const { return {text.constData() + entry.time_at, entry.time_size}; }
        // Appends a copy, its texts to the block.
        void add(std::string_view uuid, std::string_view time);
        // Alike when they hold the same copies in the same order, wherever their texts lie.
        bool operator==(const Copies& other) const;
    };
    class TextReader;
    class TextScan;

    // Sorts `copies` by sync_uuid and keeps them as `type`'s.
    void keep(std::string type, Copies copies);

    // Each type's copies sorted by sync_uuid; never changed once made, so that a copy of
    // them all, as each run takes, costs no copy of every record's.
    std::map<std::string, std::shared_ptr<const Copies>, std::less<>> _types;
};

}  // namespace marivelt
