/*
 * Searches the merge for repeats without changing it: a set catches a second tag of one name, and
 * sorting brings equal links side by side.
 */
#include "core/sync/payloads/records_merge_settled.h"

#include "core/sync/payloads/payload_members.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace marivelt {

bool records_merge_settled(const PayloadJson& merged) {
    const PayloadJson* tags = payload_members::member(merged, "tags");
    const PayloadJson* links = payload_members::member(merged, "host_tags");
    // The folding writes both lists anew when either is missing or no list.
    if (!tags || !tags->is_array() || !links || !links->is_array()) return false;
    std::set<std::string_view> names;
    for (const PayloadJson& tag : *tags) {
        // A name that is no text, or empty, never clashes.
        const std::string_view name = payload_members::text_of(tag, "name");
        if (!name.empty() && !names.insert(name).second) return false;
    }
    // The views point into the strings of `merged`, so they hold only while it stays unchanged.
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    pairs.reserve(links->size());
    for (const PayloadJson& link : *links) {
        const PayloadJson* host = payload_members::member(link, "host_sync_uuid");
        const PayloadJson* tag = payload_members::member(link, "tag_sync_uuid");
        // A link lacking either text is left out, as in the folding, so two such links are no
        // repeat.
        if (host && host->is_string() && tag && tag->is_string())
            pairs.emplace_back(host->get_ref<const std::string&>(), tag->get_ref<const std::string&>());
    }
    std::sort(pairs.begin(), pairs.end());
    // Links (h1, t1), (h2, t1), (h1, t1) sort with the equal two adjacent, giving false; no links
    // gives true.
    return std::adjacent_find(pairs.begin(), pairs.end()) == pairs.end();
}

}  // namespace marivelt
