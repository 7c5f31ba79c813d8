#pragma once

#include <string>

namespace marivelt {

// What a local edit of a synchronised row assigns to its updated_at: the current time, and
// always later than the row's previous time. An edit made in the second its row was last
// synced (a copy just taken from the cloud, or just pushed) would otherwise carry that
// copy's time, and the merge could keep the old copy; a copy stamped by a device whose
// clock runs ahead would win over the edit outright.
inline const std::string SET_EDIT_TIME =
    "updated_at = MAX(CURRENT_TIMESTAMP, COALESCE(datetime(updated_at, '+1 second'), CURRENT_TIMESTAMP))";

}  // namespace marivelt
