#pragma once

#include "core/sync/payloads/lost_changes.h"

#include <QMetaType>
#include <QVariantMap>

#include <algorithm>
#include <string>

namespace marivelt {

// The counts of one payload cycle or run, in their fixed order.
struct SyncStats {
    int added = 0;    // rows inserted by an apply
    int updated = 0;  // rows rewritten by an apply
    int deleted = 0;  // local rows removed because of a tombstone
    int pushed = 0;   // uploaded records the cloud's payload did not hold
    // Records the apply refused and left out (they stay in the cloud's copy); not one of
    // the four counts of the statistics mapping.
    int not_applied = 0;
    // This device's changes that gave way to other devices' changes of the same records.
    LostChanges lost{};
    // This device's changes kept over other devices' changes of the same records.
    LostChanges kept{};
    // A full pull replaced the synchronised rows by the cloud's copy; `dropped` counts
    // this device's named records that copy lacked, gone from here with the pull.
    bool full_pull = false;
    int dropped = 0;
    // The newest time of a cloud record stamped past this device's clock by more than a
    // few minutes (sync time form); empty when none is.
    std::string ahead{};

    SyncStats& operator+=(const SyncStats& other) {
        added += other.added;
        updated += other.updated;
        deleted += other.deleted;
        pushed += other.pushed;
        not_applied += other.not_applied;
        lost += other.lost;
        kept += other.kept;
        full_pull = full_pull || other.full_pull;
        dropped += other.dropped;
        ahead = std::max(ahead, other.ahead);
        return *this;
    }
    bool any() const { return added || updated || deleted || pushed; }
    bool operator==(const SyncStats&) const = default;

    QVariantMap to_map() const {
        return {{"added", added}, {"updated", updated}, {"deleted", deleted}, {"pushed", pushed}};
    }
};

}  // namespace marivelt

Q_DECLARE_METATYPE(marivelt::SyncStats)
