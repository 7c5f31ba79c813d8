#pragma once

#include "core/sync/payloads/lost_change.h"

#include <QStringList>

#include <vector>

namespace marivelt {

// The changes of this device that a run gave up for other devices' changes, bounded:
// the first LISTED of them by name, and how many there were in all.
class LostChanges {
public:
    static constexpr int LISTED = 50;

    void add(LostChange change);
    LostChanges& operator+=(const LostChanges& other);

    const std::vector<LostChange>& listed() const { return _listed; }
    int count() const { return _count; }
    bool empty() const { return _count == 0; }
    bool operator==(const LostChanges&) const = default;

    // For the log: one sentence per listed change, then how many more there were.
    QStringList log_lines() const;

private:
    std::vector<LostChange> _listed;
    int _count = 0;
};

}  // namespace marivelt
