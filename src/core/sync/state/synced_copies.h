#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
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

    // A JSON object naming the cloud folder they are of.
    QByteArray to_text(const QString& folder) const;
    // The folder and the copies; none for a text that is no such object or is too large.
    static std::optional<std::pair<QString, SyncedCopies>> from_text(const QByteArray& text);

    bool operator==(const SyncedCopies& other) const;

private:
    struct Copy {
        std::string uuid;
        std::string updated_at;
        bool operator==(const Copy&) const = default;
    };
    using Copies = std::vector<Copy>;
    class TextReader;

    // Sorts `copies` by sync_uuid and keeps them as `type`'s.
    void keep(std::string type, Copies copies);

    // Each type's copies sorted by sync_uuid; never changed once made, so that a copy of
    // them all, as each run takes, costs no copy of every record's.
    std::map<std::string, std::shared_ptr<const Copies>, std::less<>> _types;
};

}  // namespace marivelt
