/*
 * Turns a JSON record into column values and the writer's column ids, two lists kept in step by
 * position. The constructor gives each key the entity knows a slot; read() sorts the record's
 * members into those slots, checks the required ones, then converts fields and resolves
 * references. Once a hook has changed the values, name_added brings the ids back in step.
 * Malformed records are refused by an exception, while a false from read() means the record is to
 * be skipped.
 */
#include "core/sync/payloads/payload_record_columns.h"

#include "core/sync/payloads/payload_reference_ids.h"
#include "core/sync/payloads/payload_row_writer.h"
#include "utils/errors.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace marivelt {

namespace {

[[noreturn]] void refuse_record(const SyncEntity& entity, const QString& uuid, const QString& why) {
    throw InvalidArgumentError(QStringLiteral("Cannot apply %1 %2: %3").arg(entity.entity_type, uuid, why));
}

// Converts one member to the field's type. A type that does not fit breaks out of the switch and
// is refused at the end.
DatabaseValue record_field_value(const SyncEntity& entity, const QString& uuid, const SyncField& field,
                                 const PayloadJson& value) {
    // Null is accepted for every type; required members have been checked for it before.
    if (value.is_null()) return {};
    if (value.is_object() || value.is_array()) refuse_record(entity, uuid, field.name + " is not a single value");
    switch (field.type) {
        case SyncFieldType::INTEGER:
            if (value.is_number_unsigned()) {
                // Unsigned values reach twice as far as the signed 64-bit integer they are
                // converted to, so the upper half is refused instead of wrapping to a negative
                // number.
                if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                    refuse_record(entity, uuid, field.name + " is out of range");
                return value.get<std::int64_t>();
            }
            if (value.is_number_integer()) return value.get<std::int64_t>();
            if (value.is_boolean()) return value.get<bool>();
            if (value.is_number()) {
                // Only a whole number well inside the 64-bit range converts exactly.
                const double number = value.get<double>();
                // Converting a double outside the integer's range is undefined, so the limit lies
                // a little below 2^63, about 9.22e18. 3.0 becomes 3, while 3.5 is refused.
                if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9.2e18)
                    refuse_record(entity, uuid, field.name + " is out of range");
                return static_cast<std::int64_t>(number);
            }
            break;
        case SyncFieldType::REAL:
            if (value.is_number()) return value.get<double>();
            break;
        case SyncFieldType::BOOLEAN:
            if (value.is_boolean()) return value.get<bool>();
            // Any number but zero counts as true, 0.5 included.
            if (value.is_number()) return value.get<double>() != 0.0;
            break;
        case SyncFieldType::BYTES: {
            if (!value.is_string()) break;
            const std::string& text = value.get_ref<const std::string&>();
            // The raw data wraps the record's text without copying it, which holds because the
            // text outlives the decoding. Without the abort option, Qt would skip characters
            // outside the alphabet and return altered bytes.
            const auto decoded = QByteArray::fromBase64Encoding(
                QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) refuse_record(entity, uuid, field.name + " is not base64 text");
            return *decoded;
        }
        case SyncFieldType::TEXT:
            if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
            // A number or boolean is kept as its JSON text: 5 becomes "5", true becomes "true".
            return QString::fromStdString(value.dump());
    }
    refuse_record(entity, uuid, field.name + " has the wrong type");
}

}  // namespace

PayloadRecordColumns::PayloadRecordColumns(const SyncEntity& entity, PayloadRowWriter& writer)
    : _entity(entity), _writer(writer) {
    for (const SyncField& field : entity.fields) {
        _field_slots.push_back(key_slot(field.name.toStdString()));
        _field_columns.push_back(writer.column_id(field.name));
    }
    for (const SyncReference& reference : entity.references) {
        _reference_slots.push_back(key_slot(reference.field.toStdString()));
        _reference_columns.push_back(writer.column_id(reference.column));
    }
    for (const QString& required : entity.required) _required.emplace_back(key_slot(required.toStdString()), required);
    // Sized only now that every key has its slot; member pointers are stored by slot number.
    _members.resize(_slots.size());
}

int PayloadRecordColumns::key_slot(const std::string& key) {
    // A key seen before keeps its slot, so a required field shares the one its column uses.
    const auto [slot, added] = _slots.emplace(key, static_cast<int>(_slots.size()));
    return slot->second;
}

// Remembers which key stood at each position and its slot. When the next record has the same keys
// in the same order, each costs one text comparison and no look-up; a differing key is looked up
// and noted in its place.
void PayloadRecordColumns::match_members(const PayloadJson& record) {
    // Pointers from the previous record must go, or a member this record lacks would be read from
    // that one.
    std::fill(_members.begin(), _members.end(), nullptr);
    std::size_t position = 0;
    for (auto member = record.begin(); member != record.end(); ++member, ++position) {
        const std::string& key = member.key();
        if (position == _layout.size()) _layout.emplace_back(std::string(), -1);
        auto& [known_key, slot] = _layout[position];
        if (known_key != key) {
            const auto found = _slots.find(key);
            known_key = key;
            // -1 marks a key the entity does not know; it is remembered as well, and the member is
            // ignored.
            slot = found == _slots.end() ? -1 : found->second;
        }
        if (slot >= 0) _members[static_cast<std::size_t>(slot)] = &*member;
    }
}

bool PayloadRecordColumns::read(const PayloadJson& record, const QString& uuid, PayloadReferenceIds& ids,
                                SyncColumnValues& values, std::vector<int>& column_ids) {
    values.clear();
    column_ids.clear();
    match_members(record);
    for (const auto& [slot, key] : _required) {
        if (!member(slot) || member(slot)->is_null()) refuse_record(_entity, uuid, "the record has no " + key);
    }
    for (std::size_t i = 0; i < _entity.fields.size(); ++i) {
        const PayloadJson* value = member(_field_slots[i]);
        // An absent member adds no column, unlike a null one, which leaves room for a hook's
        // default.
        if (!value) continue;
        values.emplace_back(_entity.fields[i].name, record_field_value(_entity, uuid, _entity.fields[i], *value));
        column_ids.push_back(_field_columns[i]);
    }
    bool skip = false;
    for (std::size_t i = 0; i < _entity.references.size(); ++i) {
        const SyncReference& reference = _entity.references[i];
        const PayloadJson* found = member(_reference_slots[i]);
        const bool absent = !found || found->is_null();
        // Tested before the plain absence below, which would otherwise let a record without its
        // required target through.
        if (absent && reference.missing == MissingReference::SKIP_RECORD) return false;
        if (!found) continue;
        if (found->is_null()) {
            values.emplace_back(reference.column, DatabaseValue());
            column_ids.push_back(_reference_columns[i]);
            continue;
        }
        if (!found->is_string()) refuse_record(_entity, uuid, reference.field + " is not a sync_uuid");
        // A target missing here still lets the later references refuse the record.
        std::optional<DatabaseValue> target = ids.find(reference.table, found->get_ref<const std::string&>());
        if (target) {
            values.emplace_back(reference.column, std::move(*target));
        } else if (reference.missing == MissingReference::SKIP_RECORD) {
            // Neither list gets an entry here, so they stay in step; the false is returned only
            // after the loop.
            skip = true;
            continue;
        } else {
            // The record is kept without its target: the column is written as null.
            values.emplace_back(reference.column, DatabaseValue());
        }
        column_ids.push_back(_reference_columns[i]);
    }
    return !skip;
}

void PayloadRecordColumns::name_added(const SyncColumnValues& values, std::vector<int>& column_ids) {
    // A hook may have removed values; ids beyond the new length belong to nothing.
    if (column_ids.size() > values.size()) column_ids.resize(values.size());
    for (std::size_t i = 0; i < column_ids.size(); ++i) {
        const QString& name = values[i].first;
        const QString& known = _writer.column_name(column_ids[i]);
        // QString copies share their data, so equal pointers settle the matter without comparing
        // text. A name that differs means the hook moved or replaced the value, and its id is
        // looked up anew.
        if (name.constData() != known.constData() && name != known) column_ids[i] = _writer.column_id(name);
    }
    // Values a hook appended have no id yet: with three ids and five values, the last two are
    // looked up here.
    for (std::size_t i = column_ids.size(); i < values.size(); ++i)
        column_ids.push_back(_writer.column_id(values[i].first));
}

}  // namespace marivelt
