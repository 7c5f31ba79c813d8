#include "core/records/host_tag_attacher.h"

#include "core/database/database.h"
#include "core/database/database_cursor.h"
#include "utils/huge_pages.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <limits>

namespace marivelt {

namespace {

// A table over the ids' range is used while it is at most this many entries a host.
constexpr std::uint64_t DENSE_ENTRIES_PER_HOST = 4;
// Most hosts carry a few tags: room for this many a host is set aside before the links are read.
constexpr std::size_t LINKS_EXPECTED_PER_HOST = 4;

std::int64_t integer_of(const DatabaseCursor& cursor, int column) {
    const DatabaseCursor::Cell cell = cursor.cell(column);
    return cell.type == DatabaseCursor::Cell::Type::INTEGER ? cell.integer : cell.value().to_int();
}

}  // namespace

HostTagAttacher::HostTagAttacher(std::vector<Host>& hosts) : _hosts(hosts) {}

void HostTagAttacher::attach(Database& db, const std::string& host_filter, const DatabaseParams& params) {
    if (_hosts.empty() || _hosts.size() >= std::numeric_limits<std::uint32_t>::max()) return;
    index_hosts();
    read_links(db, host_filter, params);
    if (_tags.empty()) return;
    rank_tags();
    share_lists();
}

void HostTagAttacher::index_hosts() {
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    std::int64_t highest = std::numeric_limits<std::int64_t>::min();
    for (const Host& host : _hosts) {
        lowest = std::min(lowest, host.id.value_or(0));
        highest = std::max(highest, host.id.value_or(0));
    }
    // Counted without overflow: the ids may lie at both ends of their range.
    const std::uint64_t span = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
    if (span < DENSE_ENTRIES_PER_HOST * _hosts.size()) {
        _lowest_id = lowest;
        _dense_positions.assign(static_cast<std::size_t>(span) + 1, 0);
        for (std::uint32_t i = 0; i < _hosts.size(); ++i) {
            std::uint32_t& entry = _dense_positions[static_cast<std::uint64_t>(_hosts[i].id.value_or(0)) -
                                                    static_cast<std::uint64_t>(lowest)];
            if (entry == 0) entry = i + 1;  // the first host listed under an id keeps it
        }
        return;
    }
    _sorted_ids.reserve(_hosts.size());
    for (std::uint32_t i = 0; i < _hosts.size(); ++i) _sorted_ids.emplace_back(_hosts[i].id.value_or(0), i);
    std::stable_sort(_sorted_ids.begin(), _sorted_ids.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<std::uint32_t> HostTagAttacher::position_of(std::int64_t host_id) const {
    if (!_dense_positions.empty()) {
        const std::uint64_t offset = static_cast<std::uint64_t>(host_id) - static_cast<std::uint64_t>(_lowest_id);
        if (offset >= _dense_positions.size() || _dense_positions[offset] == 0) return std::nullopt;
        return _dense_positions[offset] - 1;
    }
    const auto found = std::lower_bound(_sorted_ids.begin(), _sorted_ids.end(), host_id,
                                        [](const auto& entry, std::int64_t id) { return entry.first < id; });
    if (found == _sorted_ids.end() || found->first != host_id) return std::nullopt;
    return found->second;
}

void HostTagAttacher::read_links(Database& db, const std::string& host_filter, const DatabaseParams& params) {
    // A vault has few tags and many links: each tag is read once and shared by the hosts
    // that carry it.
    _links.reserve(_hosts.size() * LINKS_EXPECTED_PER_HOST);
    std::vector<int> columns;
    db.query("SELECT ht.host_id AS host_id, " + tag_table().select_list("t") +
                 " FROM host_tags ht JOIN tags t ON t.id = ht.tag_id"
                 " WHERE ht.host_id IN (SELECT id FROM hosts WHERE " +
                 host_filter + ")",
             params, [&](const DatabaseCursor& cursor) {
                 if (columns.empty()) columns = tag_table().mapping(cursor);
                 const std::optional<std::uint32_t> owner = position_of(integer_of(cursor, 0));
                 if (!owner) return;
                 const std::int64_t tag_id = integer_of(cursor, columns[0]);
                 auto index = _tag_index.find(tag_id);
                 if (index == _tag_index.end()) {
                     index = _tag_index.emplace(tag_id, static_cast<std::uint32_t>(_tags.size())).first;
                     _tags.push_back({tag_table().read(cursor, columns)});
                 }
                 _links.push_back(static_cast<std::uint64_t>(*owner) << 32 | index->second);
             });
}

void HostTagAttacher::rank_tags() {
    // Names sort as SQLite's default collation does: by their UTF-8 bytes.
    std::vector<std::pair<QByteArray, std::uint32_t>> by_name;
    by_name.reserve(_tags.size());
    for (std::uint32_t i = 0; i < _tags.size(); ++i) by_name.emplace_back(_tags[i].tag.name.toUtf8(), i);
    std::sort(by_name.begin(), by_name.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::uint32_t rank = 0; rank < by_name.size(); ++rank) _tags[by_name[rank].second].rank = rank;
}

void HostTagAttacher::share_lists() {
    // The links put in host order (a counting sort), so that each host's tags lie together.
    // After the placing, a host's tags run from its entry in `starts` to the next host's.
    std::vector<std::uint32_t> starts(_hosts.size() + 1, 0);
    for (const std::uint64_t link : _links) ++starts[link >> 32];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<std::uint32_t> ordered(_links.size());
    populate_pages(ordered.data(), ordered.size() * sizeof(std::uint32_t));
    for (const std::uint64_t link : _links) ordered[--starts[link >> 32]] = static_cast<std::uint32_t>(link);
    auto by_rank = [&](std::uint32_t a, std::uint32_t b) { return _tags[a].rank < _tags[b].rank; };

    // A vault has far fewer sets of tags than hosts, and a list of its own for each host, in
    // memory new at every load, was most of this pass's time.
    struct SharedList {
        std::uint32_t first;  // its tags in `ordered`
        std::uint32_t count;
        QList<Tag> tags;
    };
    std::vector<SharedList> lists;
    std::unordered_multimap<std::size_t, std::uint32_t> list_by_hash;
    for (std::size_t i = 0; i < _hosts.size(); ++i) {
        const std::uint32_t first = starts[i], count = starts[i + 1] - starts[i];
        if (count == 0) continue;
        const auto begin = ordered.begin() + first, end = begin + count;
        std::sort(begin, end, by_rank);
        std::size_t hash = count;
        for (auto tag = begin; tag != end; ++tag) hash = hash * 1000003u ^ *tag;
        const QList<Tag>* shared = nullptr;
        for (auto [match, last] = list_by_hash.equal_range(hash); match != last && !shared; ++match) {
            const SharedList& list = lists[match->second];
            const auto listed = ordered.begin() + list.first;
            if (list.count == count && std::equal(begin, end, listed)) shared = &list.tags;
        }
        if (!shared) {
            SharedList& list = lists.emplace_back(SharedList{first, count, {}});
            list.tags.reserve(count);
            for (auto tag = begin; tag != end; ++tag) list.tags.push_back(_tags[*tag].tag);
            list_by_hash.emplace(hash, static_cast<std::uint32_t>(lists.size() - 1));
            shared = &list.tags;
        }
        QList<Tag>& host_tags = _hosts[i].tags;
        if (host_tags.isEmpty()) {
            host_tags = *shared;
        } else {
            host_tags.append(*shared);
        }
    }
}

}  // namespace marivelt
