#pragma once

#include <string>
#include <vector>

namespace marivelt {

// What tells the changes made on this device from those taken from the cloud, as the
// last run with a cloud folder left it (LostChangeFinder). Times in sync time form.
struct ChangeBase {
    // A change made here that reached the cloud and that the local row still holds:
    // a cloud copy written before it got there was written without it being seen.
    struct Pushed {
        std::string entity_type;
        std::string sync_uuid;
        std::string updated_at;  // the change's own time
        std::string pushed_at;   // when it reached the cloud
        bool operator==(const Pushed&) const = default;
    };
    static constexpr std::size_t MOST_PUSHED = 1000;

    // The newest record time both sides held after the last run: a record written here
    // later is a change not yet synced. Empty when not known.
    std::string synced_through;
    std::vector<Pushed> pushed;

    bool operator==(const ChangeBase&) const = default;
    // The newest MOST_PUSHED, none pushed before `cutoff`.
    void bound(const std::string& cutoff);
};

}  // namespace marivelt
