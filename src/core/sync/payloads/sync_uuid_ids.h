#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marivelt {

// Sync_uuids to row ids, for the tens of thousands of look-ups of one apply. The texts
// sit in one block and the slots in another (open addressing), so that a look-up
// touches two places in memory where a node-based map touches four.
class SyncUuidIds {
public:
    // A later id for the same sync_uuid replaces the earlier one.
    void insert_or_assign(std::string_view uuid, std::int64_t id);
    std::optional<std::int64_t> find(std::string_view uuid) const;
    std::size_t size() const { return _count; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t offset = 0;  // into _texts
        std::uint32_t length = 0;
        bool used = false;
        std::int64_t id = 0;
    };

    std::size_t slot_of(std::string_view uuid, std::uint64_t hash) const;
    void rehash(std::size_t capacity);

    std::string _texts;
    std::vector<Slot> _slots;  // a power of two in size, at most half used
    std::size_t _count = 0;
};

}  // namespace marivelt
