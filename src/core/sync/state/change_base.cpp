/*
 * Trims the list of pushed changes by age first and then by count, leaving the order untouched
 * when the count already fits.
 */
#include "core/sync/state/change_base.h"

#include <algorithm>

namespace marivelt {

void ChangeBase::bound(const std::string& cutoff) {
    std::erase_if(pushed, [&cutoff](const Pushed& change) { return change.pushed_at < cutoff; });
    if (pushed.size() <= MOST_PUSHED) return;
    // Newest first, so that the resize drops the oldest: of 1200 left, the 200 earliest go.
    std::stable_sort(pushed.begin(), pushed.end(),
                     [](const Pushed& left, const Pushed& right) { return left.pushed_at > right.pushed_at; });
    pushed.resize(MOST_PUSHED);
}

}  // namespace marivelt
