/*
 * Compares each record held by both payloads with the time SyncedCopies has for it, and blanks
 * updated_at on the side still at that time when it would otherwise rank later. Both payloads are
 * changed in place, so it has to run before the merge compares times. Records without a synced
 * time are left alone.
 */
#include "core/sync/payload_merge/unchanged_copies.h"

#include "core/sync/payloads/payload_members.h"

#include <map>
#include <string>
#include <string_view>

namespace marivelt::unchanged_copies {

namespace {

using payload_members::text_of;

PayloadJson* entity_list_in(PayloadJson& payload, const std::string& key) {
    if (!payload.is_object()) return nullptr;
    const auto found = payload.find(key);
    return found != payload.end() && found->is_array() ? &*found : nullptr;
}

void clear_copy_time(PayloadJson& record) {
    record["updated_at"] = std::string();
}

}  // namespace

int give_way(const SyncPayloadSpec& spec, PayloadJson& local, PayloadJson& remote, const SyncedCopies& copies) {
    int given = 0;
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        if (!copies.knows(key)) continue;
        PayloadJson* local_list = entity_list_in(local, key);
        PayloadJson* remote_list = entity_list_in(remote, key);
        if (!local_list || !remote_list || local_list->empty() || remote_list->empty()) continue;
        std::map<std::string_view, PayloadJson*> cloud;
        // Keeps pointers and views into the remote list, which stay valid because only updated_at
        // is rewritten below.
        for (PayloadJson& record : *remote_list) cloud.emplace(text_of(record, "sync_uuid"), &record);
        for (PayloadJson& record : *local_list) {
            const std::string_view uuid = text_of(record, "sync_uuid");
            const auto other = cloud.find(uuid);
            if (other == cloud.end()) continue;
            const std::optional<std::string_view> synced = copies.time_of(key, uuid);
            if (!synced) continue;
            const std::string_view local_time = text_of(record, "updated_at");
            const std::string_view remote_time = text_of(*other->second, "updated_at");
            if (local_time == remote_time) continue;
            // Only where the times would rank the other way: the changed copy is later
            // on both clocks most of the time, and then nothing needs to move.
            if (local_time == *synced && remote_time < local_time) {
                // With synced time 5, local 5 and remote 3, the remote copy was changed under a
                // slow clock; blanking the local 5 lets the 3 win. With local 7 and remote 6
                // neither equals 5, and both stay.
                clear_copy_time(record);
                ++given;
            } else if (remote_time == *synced && local_time < remote_time) {
                // The mirror case: synced 5, remote 5, local 3 keeps the local change.
                clear_copy_time(*other->second);
                ++given;
            }
        }
    }
    return given;
}

}  // namespace marivelt::unchanged_copies
