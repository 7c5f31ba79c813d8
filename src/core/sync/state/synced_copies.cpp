#include "core/sync/state/synced_copies.h"

#include "core/sync/payloads/payload_members.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace marivelt {

std::optional<std::string_view> SyncedCopies::time_of(std::string_view entity_type, std::string_view uuid) const {
    const auto type = _types.find(entity_type);
    if (type == _types.end()) return std::nullopt;
    const Copies& copies = *type->second;
    const auto found = std::lower_bound(copies.begin(), copies.end(), uuid,
                                        [](const Copy& copy, std::string_view key) { return copy.uuid < key; });
    if (found == copies.end() || found->uuid != uuid) return std::nullopt;
    return std::string_view(found->updated_at);
}

bool SyncedCopies::knows(std::string_view entity_type) const {
    return _types.find(entity_type) != _types.end();
}

std::size_t SyncedCopies::size() const {
    std::size_t count = 0;
    for (const auto& [type, copies] : _types) count += copies->size();
    return count;
}

SyncedCopies SyncedCopies::of(const SyncPayloadSpec& spec, const PayloadJson& payload) {
    SyncedCopies result;
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        Copies copies;
        const PayloadJson& list = payload_members::list_of(payload, key);
        copies.reserve(list.size());
        for (const PayloadJson& record : list) {
            copies.push_back({std::string(payload_members::text_of(record, "sync_uuid")),
                              std::string(payload_members::text_of(record, "updated_at"))});
        }
        result.keep(key, std::move(copies));
    }
    return result;
}

void SyncedCopies::keep(std::string type, Copies copies) {
    const auto by_uuid = [](const Copy& left, const Copy& right) { return left.uuid < right.uuid; };
    if (!std::is_sorted(copies.begin(), copies.end(), by_uuid)) std::stable_sort(copies.begin(), copies.end(), by_uuid);
    _types[std::move(type)] = std::make_shared<const Copies>(std::move(copies));
}

bool SyncedCopies::operator==(const SyncedCopies& other) const {
    // Lists shared by both are alike unread: a run that changed nothing compares no record.
    return std::equal(_types.begin(), _types.end(), other._types.begin(), other._types.end(),
                      [](const auto& left, const auto& right) {
                          return left.first == right.first &&
                                 (left.second == right.second || *left.second == *right.second);
                      });
}

void SyncedCopies::replace(const SyncedCopies& newer) {
    for (const auto& [type, copies] : newer._types) _types[type] = copies;
}

QByteArray SyncedCopies::to_text(const QString& folder) const {
    nlohmann::json types = nlohmann::json::object();
    for (const auto& [type, copies] : _types) {
        nlohmann::json list = nlohmann::json::array();
        for (const Copy& copy : *copies) list.push_back({copy.uuid, copy.updated_at});
        types[type] = std::move(list);
    }
    const nlohmann::json document = {{"folder", folder.toStdString()}, {"types", std::move(types)}};
    return QByteArray::fromStdString(document.dump());
}

// Reads a text of copies in one pass, keeping each copy as it comes: a large vault's,
// parsed into a tree first, took several times as long and as much memory on the first
// run after a start. What the text must be is what to_text writes; members it does not
// know are passed over, nested ones too. Nothing here recurses.
class SyncedCopies::TextReader : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }

    bool string(string_t& value) override {
        if (_passed_over > 0 || (_depth == DOCUMENT && _member == Member::OTHER)) return true;
        if (_depth == DOCUMENT && _member == Member::FOLDER) {
            _folder = std::move(value);
            return true;
        }
        if (_depth != ENTRY || _fields >= 2) return false;
        (_fields++ == 0 ? _entry.uuid : _entry.updated_at) = std::move(value);
        return true;
    }

    bool start_object(std::size_t) override {
        if (pass_over_start()) return true;
        if (_depth == OUTSIDE) {
            _depth = DOCUMENT;
            return true;
        }
        if (_depth != DOCUMENT || _member != Member::TYPES) return false;
        // A later member of the same name is the one that holds.
        _types.clear();
        _has_types = true;
        _depth = TYPES;
        return true;
    }

    bool key(string_t& name) override {
        if (_passed_over > 0) return true;
        if (_depth == DOCUMENT) {
            _member = name == "folder" ? Member::FOLDER : name == "types" ? Member::TYPES : Member::OTHER;
            return true;
        }
        _list = &_types[name];
        _list->clear();
        return true;
    }

    bool end_object() override {
        if (_passed_over > 0) {
            --_passed_over;
        } else {
            _depth = _depth == TYPES ? DOCUMENT : OUTSIDE;
        }
        return true;
    }

    bool start_array(std::size_t) override {
        if (pass_over_start()) return true;
        if (_depth == TYPES) {
            _depth = LIST;
            return true;
        }
        if (_depth != LIST) return false;
        _entry = Copy();
        _fields = 0;
        _depth = ENTRY;
        return true;
    }

    bool end_array() override {
        if (_passed_over > 0) {
            --_passed_over;
            return true;
        }
        if (_depth == LIST) {
            _depth = TYPES;
            return true;
        }
        if (_fields != 2) return false;
        _list->push_back(std::move(_entry));
        _depth = LIST;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    std::optional<std::pair<QString, SyncedCopies>> result() {
        if (!_folder || !_has_types) return std::nullopt;
        SyncedCopies copies;
        for (auto& [type, list] : _types) copies.keep(type, std::move(list));
        return std::pair(QString::fromStdString(*_folder), std::move(copies));
    }

private:
    // Where the reader is: outside the text, in its object, in "types", in a type's list, in a copy.
    enum Depth { OUTSIDE, DOCUMENT, TYPES, LIST, ENTRY };
    enum class Member { OTHER, FOLDER, TYPES };

    // A value other than a text: only an unknown member's.
    bool scalar() const { return _passed_over > 0 || (_depth == DOCUMENT && _member == Member::OTHER); }

    // An object or array opened inside a member passed over, or as one's value.
    bool pass_over_start() {
        if (_passed_over == 0 && !(_depth == DOCUMENT && _member == Member::OTHER)) return false;
        ++_passed_over;
        return true;
    }

    Depth _depth = OUTSIDE;
    int _passed_over = 0;  // how deep inside a member passed over
    Member _member = Member::OTHER;
    std::optional<std::string> _folder;
    bool _has_types = false;
    std::map<std::string, Copies, std::less<>> _types;
    Copies* _list = nullptr;
    Copy _entry;
    int _fields = 0;
};

std::optional<std::pair<QString, SyncedCopies>> SyncedCopies::from_text(const QByteArray& text) {
    if (text.size() > LARGEST_FILE) return std::nullopt;
    TextReader reader;
    if (!nlohmann::json::sax_parse(text.constData(), text.constData() + text.size(), &reader)) return std::nullopt;
    return reader.result();
}

}  // namespace marivelt
