/*
 * Estimates how long a payload's written text will be and picks places between array elements that
 * split it about evenly. The constructor measures once, keeping where each top-level member's
 * value starts and how big one of its elements is. cut_into() then only does arithmetic on those,
 * and a later call with another count replaces the earlier cuts. The members are held by pointer,
 * so the payload must stay alive and unchanged while cuts are still to be placed.
 */
#include "core/sync/payload_text/payload_text_cuts.h"

#include <algorithm>
#include <cstddef>

namespace marivelt {

namespace {

constexpr qsizetype TEXT_CUTS_INDENT = 2;
constexpr qsizetype TEXT_CUTS_SCALAR = 6;

// About the bytes the writer gives for `value` at `indent`; never throws, as the writer
// may on a text it cannot write: the error must come from the part that meets it first.
qsizetype text_cuts_rough_size(const PayloadJson& value, qsizetype indent) {
    switch (value.type()) {
        case PayloadJson::value_t::object: {
            qsizetype size = 2 + indent;
            // An object {"a": 1} at indent 0 comes to 2 + (6 + 0 + 2 + 1) + 6 = 17. Strings count
            // at their stored length, without any escapes.
            for (const auto& [key, member] : value.get_ref<const PayloadJson::object_t&>())
                size += 6 + indent + TEXT_CUTS_INDENT + static_cast<qsizetype>(key.size()) +
                        text_cuts_rough_size(member, indent + TEXT_CUTS_INDENT);
            return size;
        }
        case PayloadJson::value_t::array: {
            qsizetype size = 2 + indent;
            for (const PayloadJson& element : value.get_ref<const PayloadJson::array_t&>())
                size += 2 + indent + TEXT_CUTS_INDENT + text_cuts_rough_size(element, indent + TEXT_CUTS_INDENT);
            return size;
        }
        case PayloadJson::value_t::string:
            return 2 + static_cast<qsizetype>(value.get_ref<const std::string&>().size());
        default:
            return TEXT_CUTS_SCALAR;
    }
}

// About the bytes one element of a top-level array takes, from its first, middle and
// last: the records of one list share their shape.
qsizetype text_cuts_element_size(const PayloadJson::array_t& list) {
    // The list must not be empty, or size() - 1 would wrap around. With two elements the samples
    // are 0, 1 and 1, so the last weighs double.
    const std::size_t samples[] = {0, list.size() / 2, list.size() - 1};
    qsizetype total = 0;
    for (const std::size_t at : samples) total += text_cuts_rough_size(list[at], 2 * TEXT_CUTS_INDENT);
    return std::max<qsizetype>(1, total / 3 + 2 + 2 * TEXT_CUTS_INDENT);
}

}  // namespace

PayloadTextCuts::PayloadTextCuts(const PayloadJson& payload) {
    if (!payload.is_object()) {
        _estimated_size = text_cuts_rough_size(payload, 0);
        return;
    }
    _members = &payload.get_ref<const PayloadJson::object_t&>();
    _element_starts.reserve(_members->size());
    _element_sizes.reserve(_members->size());
    qsizetype at = 2;
    for (const auto& [key, member] : *_members) {
        at += 6 + TEXT_CUTS_INDENT + static_cast<qsizetype>(key.size());
        _element_starts.push_back(at);
        if (member.is_array() && member.size() >= 2) {
            const qsizetype element = text_cuts_element_size(member.get_ref<const PayloadJson::array_t&>());
            _element_sizes.push_back(element);
            at += element * static_cast<qsizetype>(member.size()) + TEXT_CUTS_INDENT;
        } else {
            // Zero marks a member that cannot be cut; cut_into() tests for it before it divides by
            // the size.
            _element_sizes.push_back(0);
            at += text_cuts_rough_size(member, TEXT_CUTS_INDENT);
        }
    }
    _estimated_size = at;
}

void PayloadTextCuts::cut_into(int pieces) {
    _cuts.clear();
    _cut_offsets.clear();
    if (!_members || _members->empty()) return;
    std::size_t member = 0;
    for (int piece = 1; piece < pieces; ++piece) {
        const qsizetype goal = static_cast<qsizetype>(static_cast<double>(_estimated_size) * piece / pieces);
        while (member + 1 < _members->size() && _element_starts[member + 1] <= goal) ++member;
        if (_element_sizes[member] == 0) continue;
        const auto count =
            static_cast<qsizetype>((_members->begin() + static_cast<std::ptrdiff_t>(member))->second.size());
        // With a start of 11, elements of 100 and a goal of 250, (250 - 11) / 100 gives 2: the cut
        // falls after two elements, at 211. The clamp leaves at least one element on each side,
        // even for a goal before or beyond the array.
        const qsizetype element =
            std::clamp<qsizetype>((goal - _element_starts[member]) / _element_sizes[member], 1, count - 1);
        const PayloadFileWriter::Cut cut{member, static_cast<std::size_t>(element)};
        // Several goals can land on one element, as they do in a two-element array, where each is
        // clamped to 1. Dropping the repeats keeps the cuts strictly ascending but gives fewer
        // parts.
        if (!_cuts.empty() && _cuts.back().member == cut.member && _cuts.back().element >= cut.element) continue;
        _cuts.push_back(cut);
        _cut_offsets.push_back(_element_starts[member] + element * _element_sizes[member]);
    }
}

qsizetype PayloadTextCuts::estimated_part_size(std::size_t part) const {
    // n cuts make n + 1 parts, so `part` may be at most cuts().size().
    const qsizetype end = part < _cut_offsets.size() ? _cut_offsets[part] : _estimated_size;
    const qsizetype begin = part > 0 ? _cut_offsets[part - 1] : 0;
    return std::max<qsizetype>(0, end - begin);
}

}  // namespace marivelt
