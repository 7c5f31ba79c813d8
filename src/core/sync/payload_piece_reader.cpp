/*
 * Builds a PayloadJson directly from the parser's events. Each value goes through place, which
 * attaches it to the innermost container on the _open stack, using the slot that key prepared when
 * that is an object. Names are appended unchecked and tested for repeats once, when the object
 * ends.
 */
#include "core/sync/payload_piece_reader.h"

#include <algorithm>
#include <string_view>

namespace marivelt {

std::optional<PayloadJson> PayloadPieceReader::read(const char* begin, const char* end) {
    PayloadJson root;
    PayloadPieceReader reader(root);
    if (!PayloadJson::sax_parse(begin, end, &reader)) return std::nullopt;
    return root;
}

template <typename Value>
PayloadJson* PayloadPieceReader::place(Value&& value) {
    if (_open.empty()) {
        _root = PayloadJson(std::forward<Value>(value));
        return &_root;
    }
    // Pointers on the stack stay valid because a container gains no element while one of its
    // children is open; the child is popped before its next sibling is added.
    PayloadJson* const parent = _open.back();
    if (parent->is_array()) {
        auto& elements = *parent->get_ptr<PayloadJson::array_t*>();
        elements.emplace_back(std::forward<Value>(value));
        return &elements.back();
    }
    *_member = PayloadJson(std::forward<Value>(value));
    return _member;
}

bool PayloadPieceReader::null() {
    place(nullptr);
    return true;
}

bool PayloadPieceReader::boolean(bool value) {
    place(value);
    return true;
}

bool PayloadPieceReader::number_integer(PayloadJson::number_integer_t value) {
    place(value);
    return true;
}

bool PayloadPieceReader::number_unsigned(PayloadJson::number_unsigned_t value) {
    place(value);
    return true;
}

bool PayloadPieceReader::number_float(PayloadJson::number_float_t value, const std::string&) {
    place(value);
    return true;
}

bool PayloadPieceReader::string(std::string& value) {
    place(value);
    return true;
}

bool PayloadPieceReader::binary(PayloadJson::binary_t& value) {
    place(std::move(value));
    return true;
}

bool PayloadPieceReader::start_object(std::size_t) {
    PayloadJson* const object = place(PayloadJson::value_t::object);
    // Arrays count towards depth too: in {"a":[{}]} the root has depth 0 and the inner object
    // depth 2. The names last seen at that depth give the size to reserve.
    const std::size_t depth = _open.size();
    if (depth < _names_at_depth.size())
        object->get_ptr<PayloadJson::object_t*>()->reserve(_names_at_depth[depth].size());
    _open.push_back(object);
    return true;
}

bool PayloadPieceReader::key(std::string& name) {
    auto& members = *_open.back()->get_ptr<PayloadJson::object_t*>();
    // Appends to the underlying vector, past the search for an existing name that the object's own
    // emplace would make. The null holds the place until the value arrives through _member.
    members.PayloadJson::object_t::Container::emplace_back(name, nullptr);
    _member = &members.back().second;
    return true;
}

bool PayloadPieceReader::end_object() {
    auto& members = *_open.back()->get_ptr<PayloadJson::object_t*>();
    // Has to happen before the pop, since distinct_names works out its depth from the stack.
    if (!distinct_names(members)) settle_repeated_names(members);
    _open.pop_back();
    return true;
}

bool PayloadPieceReader::start_array(std::size_t) {
    _open.push_back(place(PayloadJson::value_t::array));
    return true;
}

bool PayloadPieceReader::end_array() {
    _open.pop_back();
    return true;
}

bool PayloadPieceReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
}

bool PayloadPieceReader::distinct_names(const PayloadJson::object_t& members) {
    const std::size_t depth = _open.size() - 1;
    if (depth >= _names_at_depth.size()) _names_at_depth.resize(depth + 1);
    std::vector<std::string>& known = _names_at_depth[depth];
    // Records of one list carry the same names in the same order: one comparison each.
    if (known.size() == members.size() &&
        std::equal(members.begin(), members.end(), known.begin(),
                   [](const auto& member, const std::string& name) { return member.first == name; }))
        return true;
    std::vector<std::string_view> names;
    names.reserve(members.size());
    for (const auto& member : members) names.emplace_back(member.first);
    std::sort(names.begin(), names.end());
    // Returns before `known` is updated, so the cache holds only name lists without repeats; the
    // shortcut above relies on that.
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return false;
    known.clear();
    for (const auto& member : members) known.push_back(member.first);
    return true;
}

// The last value wins but keeps the first one's place: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
void PayloadPieceReader::settle_repeated_names(PayloadJson::object_t& members) {
    PayloadJson::object_t settled;
    for (auto& member : members) {
        const auto earlier = settled.find(member.first);
        if (earlier == settled.end()) {
            settled.PayloadJson::object_t::Container::emplace_back(member.first, std::move(member.second));
        } else {
            earlier->second = std::move(member.second);
        }
    }
    members = std::move(settled);
}

}  // namespace marivelt
