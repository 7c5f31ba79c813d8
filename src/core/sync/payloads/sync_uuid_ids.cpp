/*
 * A hash table with linear probing whose keys lie in one growing string. Slots refer to them by
 * offset, so they stay valid when that string moves. Entries are never removed, so a free slot met
 * while probing proves the text absent.
 */
#include "core/sync/payloads/sync_uuid_ids.h"

#include <algorithm>
#include <functional>

namespace marivelt {

namespace {

constexpr std::size_t FIRST_SLOTS = 16;

}  // namespace

void SyncUuidIds::insert_or_assign(std::string_view uuid, std::int64_t id) {
    // Grows before the search, so probing always has a free slot to end on. With 16 slots the
    // ninth entry doubles them: 2 * (8 + 1) exceeds 16.
    if (2 * (_count + 1) > _slots.size()) rehash(std::max(FIRST_SLOTS, 2 * _slots.size()));
    const std::uint64_t hash = std::hash<std::string_view>{}(uuid);
    Slot& slot = _slots[slot_of(uuid, hash)];
    if (!slot.used) {
        slot.used = true;
        slot.hash = hash;
        slot.offset = _texts.size();
        slot.length = static_cast<std::uint32_t>(uuid.size());
        _texts.append(uuid);
        ++_count;
    }
    slot.id = id;
}

std::optional<std::int64_t> SyncUuidIds::find(std::string_view uuid) const {
    if (_slots.empty()) return std::nullopt;
    const Slot& slot = _slots[slot_of(uuid, std::hash<std::string_view>{}(uuid))];
    if (!slot.used) return std::nullopt;
    return slot.id;
}

// The slot holding `uuid`, or the free slot where it would go.
std::size_t SyncUuidIds::slot_of(std::string_view uuid, std::uint64_t hash) const {
    // The mask replaces a modulo only for a power of two, and the table must not be empty.
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = _slots[at];
        if (!slot.used) return at;
        if (slot.hash == hash && slot.length == uuid.size() &&
            std::string_view(_texts).substr(slot.offset, slot.length) == uuid)
            return at;
    }
}

void SyncUuidIds::rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(_slots);
    _slots.assign(capacity, Slot());
    const std::size_t mask = capacity - 1;
    for (const Slot& slot : old) {
        if (!slot.used) continue;
        // Entries are distinct already, so the stored hash suffices and no text is compared.
        std::size_t at = slot.hash & mask;
        while (_slots[at].used) at = (at + 1) & mask;
        _slots[at] = slot;
    }
}

}  // namespace marivelt
