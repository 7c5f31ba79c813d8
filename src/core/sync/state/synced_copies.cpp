#include "core/sync/state/synced_copies.h"

#include "core/sync/payloads/payload_members.h"
#include "utils/huge_pages.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace marivelt {

void SyncedCopies::Copies::add(std::string_view uuid, std::string_view time) {
    // Offsets of 32 bits: a block of this size is far past any vault's, and past the
    // largest file of copies.
    if (static_cast<std::uint64_t>(text.size()) + uuid.size() + time.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("Too many synced copies");
    Entry entry;
    entry.uuid_at = static_cast<std::uint32_t>(text.size());
    entry.uuid_size = static_cast<std::uint32_t>(uuid.size());
    text.append(uuid.data(), static_cast<qsizetype>(uuid.size()));
    entry.time_at = static_cast<std::uint32_t>(text.size());
    entry.time_size = static_cast<std::uint32_t>(time.size());
    text.append(time.data(), static_cast<qsizetype>(time.size()));
    entries.push_back(entry);
}

bool SyncedCopies::Copies::operator==(const Copies& other) const {
    return std::equal(entries.begin(), entries.end(), other.entries.begin(), other.entries.end(),
                      [this, &other](const Entry& left, const Entry& right) {
                          return uuid(left) == other.uuid(right) && time(left) == other.time(right);
                      });
}

std::optional<std::string_view> SyncedCopies::time_of(std::string_view entity_type, std::string_view uuid) const {
    const auto type = _types.find(entity_type);
    if (type == _types.end()) return std::nullopt;
    const Copies& copies = *type->second;
    const auto found = std::lower_bound(
        copies.entries.begin(), copies.entries.end(), uuid,
        [&copies](const Copies::Entry& entry, std::string_view key) { return copies.uuid(entry) < key; });
    if (found == copies.entries.end() || copies.uuid(*found) != uuid) return std::nullopt;
    return copies.time(*found);
}

bool SyncedCopies::knows(std::string_view entity_type) const {
    return _types.find(entity_type) != _types.end();
}

std::size_t SyncedCopies::size() const {
    std::size_t count = 0;
    for (const auto& [type, copies] : _types) count += copies->entries.size();
    return count;
}

SyncedCopies SyncedCopies::of(const SyncPayloadSpec& spec, const PayloadJson& payload) {
    SyncedCopies result;
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        Copies copies;
        const PayloadJson& list = payload_members::list_of(payload, key);
        copies.entries.reserve(list.size());
        for (const PayloadJson& record : list)
            copies.add(payload_members::text_of(record, "sync_uuid"), payload_members::text_of(record, "updated_at"));
        result.keep(key, std::move(copies));
    }
    return result;
}

void SyncedCopies::keep(std::string type, Copies copies) {
    const auto by_uuid = [&copies](const Copies::Entry& left, const Copies::Entry& right) {
        return copies.uuid(left) < copies.uuid(right);
    };
    if (!std::is_sorted(copies.entries.begin(), copies.entries.end(), by_uuid))
        std::stable_sort(copies.entries.begin(), copies.entries.end(), by_uuid);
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

std::optional<QByteArray> SyncedCopies::file_text(const QString& path) {
    QFile file(path);
    const qint64 size = file.size();
    if (size > LARGEST_FILE || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    // In large pages where the system allows them: a large vault's copies are megabytes of
    // fresh memory, which the copies read from it keep.
    QByteArray text(size, Qt::Uninitialized);
    advise_huge_pages(text.data(), static_cast<std::size_t>(size));
    qint64 got = 0;
    for (qint64 count = 0; got < size && (count = file.read(text.data() + got, size - got)) > 0;) got += count;
    // A file cut meanwhile reads as damaged.
    text.truncate(got);
    return text;
}

QByteArray SyncedCopies::to_text(const QString& folder) const {
    nlohmann::json types = nlohmann::json::object();
    for (const auto& [type, copies] : _types) {
        nlohmann::json list = nlohmann::json::array();
        for (const Copies::Entry& entry : copies->entries)
            list.push_back({std::string(copies->uuid(entry)), std::string(copies->time(entry))});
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
        (_fields++ == 0 ? _uuid : _time) = std::move(value);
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
        *_list = Copies();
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
        _uuid.clear();
        _time.clear();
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
        _list->add(_uuid, _time);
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
    std::string _uuid;
    std::string _time;
    int _fields = 0;
};

// Reads a text laid out as to_text writes it, its texts plain (printable ASCII, nothing
// escaped), straight from its bytes, with the spaces JSON allows between them: the
// copies' texts stay where they lie in it, and it is kept with them. Whatever else it
// meets (a member it does not know, an escape, another character, a name twice, a
// text out of shape) leaves the whole text to the general reader, which alone finds a
// text damaged: the two read alike every text both take.
class SyncedCopies::TextScan {
public:
    explicit TextScan(const QByteArray& text)
        : _text(text), _at(text.constData()), _end(text.constData() + text.size()) {}

    std::optional<std::pair<QString, SyncedCopies>> read() {
        std::string_view folder;
        bool has_folder = false;
        std::map<std::string_view, Copies, std::less<>> types;
        bool has_types = false;
        skip_space();
        if (!take('{')) return std::nullopt;
        do {
            std::string_view name;
            if (!plain_text(name) || !take(':')) return std::nullopt;
            if (name == "folder" && !has_folder) {
                if (!plain_text(folder)) return std::nullopt;
                has_folder = true;
            } else if (name == "types" && !has_types) {
                if (!read_types(types)) return std::nullopt;
                has_types = true;
            } else {
                return std::nullopt;
            }
        } while (take(','));
        if (!take('}') || _at != _end || !has_folder || !has_types) return std::nullopt;
        SyncedCopies copies;
        for (auto& [type, list] : types) copies.keep(std::string(type), std::move(list));
        return std::pair(QString::fromLatin1(folder.data(), static_cast<qsizetype>(folder.size())), std::move(copies));
    }

private:
    bool read_types(std::map<std::string_view, Copies, std::less<>>& types) {
        if (!take('{')) return false;
        if (take('}')) return true;
        do {
            std::string_view name;
            if (!plain_text(name) || !take(':') || !take('[')) return false;
            const auto [type, added] = types.try_emplace(name);
            if (!added) return false;
            Copies& list = type->second;
            list.text = _text;
            if (take(']')) continue;
            do {
                std::string_view uuid;
                std::string_view time;
                if (!take('[') || !plain_text(uuid) || !take(',') || !plain_text(time) || !take(']')) return false;
                list.entries.push_back({offset_of(uuid), static_cast<std::uint32_t>(uuid.size()), offset_of(time),
                                        static_cast<std::uint32_t>(time.size())});
            } while (take(','));
            if (!take(']')) return false;
        } while (take(','));
        return take('}');
    }

    // A text and the spaces after it.
    bool plain_text(std::string_view& value) {
        if (_at == _end || *_at != '"') return false;
        const char* start = ++_at;
        for (; _at != _end && *_at != '"'; ++_at) {
            const auto c = static_cast<unsigned char>(*_at);
            if (c < 0x20 || c > 0x7e || c == '\\') return false;
        }
        if (_at == _end) return false;
        value = std::string_view(start, static_cast<std::size_t>(_at - start));
        ++_at;
        skip_space();
        return true;
    }

    // `c` and the spaces after it, when it comes next.
    bool take(char c) {
        if (_at == _end || *_at != c) return false;
        ++_at;
        skip_space();
        return true;
    }

    void skip_space() {
        while (_at != _end && (*_at == ' ' || *_at == '\n' || *_at == '\r' || *_at == '\t')) ++_at;
    }

    // The text is at most LARGEST_FILE long.
    std::uint32_t offset_of(std::string_view part) const {
        return static_cast<std::uint32_t>(part.data() - _text.constData());
    }

    const QByteArray& _text;
    const char* _at;
    const char* _end;
};

std::optional<std::pair<QString, SyncedCopies>> SyncedCopies::from_text(const QByteArray& text) {
    if (text.size() > LARGEST_FILE) return std::nullopt;
    if (std::optional<std::pair<QString, SyncedCopies>> scanned = TextScan(text).read()) return scanned;
    return from_text_in_full(text);
}

std::optional<std::pair<QString, SyncedCopies>> SyncedCopies::from_text_in_full(const QByteArray& text) {
    if (text.size() > LARGEST_FILE) return std::nullopt;
    TextReader reader;
    if (!nlohmann::json::sax_parse(text.constData(), text.constData() + text.size(), &reader)) return std::nullopt;
    return reader.result();
}

}  // namespace marivelt
