#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <QString>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marivelt {

class PayloadReferenceIds;
class PayloadRowWriter;

// Turns one entity's records into the column values an apply writes: its typed fields,
// and its references as local row ids. The record's members are matched to the entity's
// keys in one pass, reusing the member order of the record before, which the records of
// one list share.
class PayloadRecordColumns {
public:
    PayloadRecordColumns(const SyncEntity& entity, PayloadRowWriter& writer);

    // Fills `values` and their column ids (both cleared first); false when a reference the
    // entity cannot do without is missing. A record the apply refuses (a required member
    // missing, a value of the wrong type) throws InvalidArgumentError.
    bool read(const PayloadJson& record, const QString& uuid, PayloadReferenceIds& ids, SyncColumnValues& values,
              std::vector<int>& column_ids);

    // Names the columns of the entries an entity's hook added to `values` after read().
    void name_added(const SyncColumnValues& values, std::vector<int>& column_ids);

private:
    int key_slot(const std::string& key);
    void match_members(const PayloadJson& record);
    const PayloadJson* member(int slot) const { return _members[static_cast<std::size_t>(slot)]; }

    const SyncEntity& _entity;
    PayloadRowWriter& _writer;
    std::unordered_map<std::string, int> _slots;  // key -> slot
    std::vector<int> _field_slots;
    std::vector<int> _field_columns;
    std::vector<int> _reference_slots;
    std::vector<int> _reference_columns;
    std::vector<std::pair<int, QString>> _required;    // slot, key
    std::vector<const PayloadJson*> _members;          // by slot, for the record being read
    std::vector<std::pair<std::string, int>> _layout;  // member key and slot by position, of the record before
};

}  // namespace marivelt
