#pragma once

#include "core/database/database_value.h"
#include "core/models/host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace marivelt {

class Database;

// Gives each of a listed set of hosts the tags it carries, in name order, from one query
// for the links of them all. Hosts that carry the same tags share one list of them.
class HostTagAttacher {
public:
    explicit HostTagAttacher(std::vector<Host>& hosts);

    // `host_filter` and `params` select the listed hosts from `hosts`, as their listing did.
    void attach(Database& db, const std::string& host_filter, const DatabaseParams& params);

private:
    struct RankedTag {
        Tag tag;
        std::uint32_t rank = 0;
    };

    void index_hosts();
    std::optional<std::uint32_t> position_of(std::int64_t host_id) const;
    void read_links(Database& db, const std::string& host_filter, const DatabaseParams& params);
    void rank_tags();
    void share_lists();

    std::vector<Host>& _hosts;
    // Host ids to positions: a table over the ids' range when they are dense, as a vault's
    // own are; else the ids sorted, each with its position.
    std::int64_t _lowest_id = 0;
    std::vector<std::uint32_t> _dense_positions;  // position + 1; 0 for none
    std::vector<std::pair<std::int64_t, std::uint32_t>> _sorted_ids;
    std::vector<RankedTag> _tags;
    std::unordered_map<std::int64_t, std::uint32_t> _tag_index;
    std::vector<std::uint64_t> _links;  // host position in the high half, tag index in the low
};

}  // namespace marivelt
