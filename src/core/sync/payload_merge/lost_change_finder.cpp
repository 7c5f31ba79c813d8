#include "core/sync/payload_merge/lost_change_finder.h"

#include "core/sync/payload_merge/canonical_equality.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/payload_members.h"
#include "core/sync/payloads/sync_time.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace marivelt {

namespace {

using payload_members::list_of;
using payload_members::text_of;

using TombstoneKey = std::pair<std::string_view, std::string_view>;

// The cloud's live tombstones that this device does not hold itself, with their times.
std::map<TombstoneKey, std::string_view> cloud_deletions(const PayloadJson& local, const PayloadJson& remote,
                                                         const std::string& cutoff) {
    std::map<TombstoneKey, std::string_view> own;
    for (const PayloadJson& tombstone : list_of(local, "tombstones"))
        own.emplace(TombstoneKey{text_of(tombstone, "entity_type"), text_of(tombstone, "sync_uuid")}, "");
    std::map<TombstoneKey, std::string_view> deletions;
    for (const PayloadJson& tombstone : list_of(remote, "tombstones")) {
        const std::string_view deleted_at = text_of(tombstone, "deleted_at");
        if (!cutoff.empty() && deleted_at < cutoff) continue;
        TombstoneKey key{text_of(tombstone, "entity_type"), text_of(tombstone, "sync_uuid")};
        if (!own.contains(key)) deletions[key] = std::max(deletions[key], deleted_at);
    }
    return deletions;
}

// The cloud's records of one list by sync_uuid; sanitising leaves them sorted.
class CloudRecords {
public:
    explicit CloudRecords(const PayloadJson& list) : _list(list) {
        const std::vector<std::string_view> uuids = payload_members::uuids_of(list);
        _index.reserve(uuids.size());
        for (std::size_t at = 0; at < uuids.size(); ++at) _index.emplace_back(uuids[at], at);
        if (!payload_members::strictly_increasing(uuids)) std::stable_sort(_index.begin(), _index.end());
    }

    const PayloadJson* find(std::string_view uuid) const {
        const auto found = std::lower_bound(_index.begin(), _index.end(), uuid,
                                            [](const auto& entry, std::string_view key) { return entry.first < key; });
        if (found == _index.end() || found->first != uuid) return nullptr;
        return &_list[found->second];
    }

private:
    const PayloadJson& _list;
    std::vector<std::pair<std::string_view, std::size_t>> _index;
};

QString readable_name(const SyncEntity& entity, const PayloadJson& record) {
    return entity.readable_name ? entity.readable_name(record) : QString();
}

}  // namespace

LostChangeFinder::Result LostChangeFinder::find(const SyncPayloadSpec& spec, const PayloadJson& local,
                                                const PayloadJson& remote, const ChangeBase& base,
                                                const std::string& now, const std::string& tombstone_cutoff,
                                                const SecretCheck& secrets, const SyncedCopies* copies) {
    Result result;
    if (base.synced_through.empty() && base.pushed.empty() && (!copies || copies->empty())) return result;
    const std::map<TombstoneKey, std::string_view> deletions = cloud_deletions(local, remote, tombstone_cutoff);
    for (const SyncEntity& entity : spec.entities) {
        if (entity.noun.isEmpty()) continue;
        const std::string key = entity.entity_type.toStdString();
        std::map<std::string_view, const ChangeBase::Pushed*> pushed;  // by sync_uuid
        for (const ChangeBase::Pushed& change : base.pushed) {
            if (change.entity_type == key) pushed[change.sync_uuid] = &change;
        }
        std::vector<std::string> same_content = payload_members::ignored_fields(entity);
        same_content.emplace_back("updated_at");
        // Secrets compare by what they hold: a new key gives them new bytes.
        std::vector<std::string> same_beside_secrets = same_content;
        for (const QString& field : entity.secrets) same_beside_secrets.push_back(field.toStdString());
        const auto same = [&](const PayloadJson& one, const PayloadJson& other) {
            if (canonically_equal(one, other, same_content)) return true;
            return !entity.secrets.isEmpty() && canonically_equal(one, other, same_beside_secrets) &&
                   secrets.same_secrets(entity, one, other);
        };
        std::optional<CloudRecords> cloud;  // built at the first change
        const bool known_copies = copies && copies->knows(key);
        for (const PayloadJson& record : list_of(local, key)) {
            const std::string_view updated_at = text_of(record, "updated_at");
            const std::string_view uuid = text_of(record, "sync_uuid");
            const std::optional<std::string_view> synced =
                known_copies ? copies->time_of(key, uuid) : std::optional<std::string_view>();
            // A record this device never held alike with the cloud is its own.
            const bool fresh = known_copies ? (!synced || *synced != updated_at)
                                            : !base.synced_through.empty() && updated_at > base.synced_through;
            const ChangeBase::Pushed* earlier = nullptr;
            if (!fresh && !pushed.empty()) {
                const auto found = pushed.find(uuid);
                if (found != pushed.end() && found->second->updated_at == updated_at) earlier = found->second;
            }
            if (!fresh && !earlier) continue;
            // A change not yet pushed gives way to any other; one pushed only to what
            // was written before it reached the cloud.
            // A copy stamped before the pushed change could only win by holding it as
            // the copy it was changed from: it was written with that change seen.
            const auto unseen = [&](std::string_view written) {
                return fresh || (written <= earlier->pushed_at && written > earlier->updated_at);
            };
            LostChange change{entity.noun, readable_name(entity, record)};
            if (const auto deletion = deletions.find({key, uuid}); deletion != deletions.end()) {
                if (unseen(deletion->second)) {
                    change.what = LostChange::What::DELETED;
                    result.lost.add(std::move(change));
                }
                continue;
            }
            if (!cloud) cloud.emplace(list_of(remote, key));
            const PayloadJson* other = cloud->find(uuid);
            // A record new to the cloud has no copy to give way to.
            if (!other) continue;
            const std::string_view other_time = text_of(*other, "updated_at");
            // Whether the cloud's copy changed since both sides last held it alike.
            const bool cloud_changed =
                known_copies ? (!synced || *synced != other_time) : other_time > base.synced_through;
            bool cloud_wins = payload_rules::wins_over(entity, *other, record, secrets);
            if (synced && other_time != updated_at) {
                if (other_time == *synced) cloud_wins = false;
                if (updated_at == *synced) cloud_wins = true;
            }
            if (cloud_wins) {
                // The same content written on both sides loses nothing.
                if (!unseen(other_time) || same(*other, record)) continue;
                const QString other_name = readable_name(entity, *other);
                if (other_name != change.name) {
                    change.what = LostChange::What::RENAMED;
                    change.new_name = other_name;
                }
                result.lost.add(std::move(change));
                continue;
            }
            // Kept over a copy the cloud took after this device's last run: that copy's
            // change, made without this one seen, gives way.
            if (fresh && cloud_changed && !same(*other, record)) {
                change.what = LostChange::What::KEPT;
                result.kept.add(std::move(change));
            }
            result.pushed.push_back(
                {key, std::string(uuid), std::string(updated_at), fresh ? now : earlier->pushed_at});
        }
    }
    return result;
}

std::string LostChangeFinder::newest_time(const SyncPayloadSpec& spec, const PayloadJson& payload) {
    std::string_view newest;
    for (const SyncEntity& entity : spec.entities) {
        for (const PayloadJson& record : list_of(payload, entity.entity_type.toStdString()))
            newest = std::max(newest, text_of(record, "updated_at"));
    }
    return std::string(newest);
}

}  // namespace marivelt

namespace marivelt {

std::string LostChangeFinder::ahead_limit(const std::string& now) {
    if (now.empty()) return {};
    return sync_time::format_ts(sync_time::parse_ts(QString::fromStdString(now)) + CLOCK_SLACK_SECONDS).toStdString();
}

std::string LostChangeFinder::newest_after(const SyncPayloadSpec& spec, const PayloadJson& payload,
                                           const std::string& limit) {
    std::string_view newest;
    if (limit.empty()) return {};
    for (const SyncEntity& entity : spec.entities) {
        for (const PayloadJson& record : list_of(payload, entity.entity_type.toStdString())) {
            const std::string_view time = text_of(record, "updated_at");
            if (time > limit && time > newest) newest = time;
        }
    }
    return std::string(newest);
}

}  // namespace marivelt
