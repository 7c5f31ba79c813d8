/*
 * Compares two JSON values by walking them side by side and stopping at the first difference.
 * `canonically_equal` settles nulls and numbers first, because there values of different types can
 * still match, and then demands equal types. Objects go to `equal_objects`, which calls back for
 * each member without the ignored names, so these count at the top level only.
 */
#include "core/sync/payload_merge/canonical_equality.h"

#include <cmath>
#include <string>

namespace marivelt {

namespace {

bool ignored_member(const std::vector<std::string>& ignored, const std::string& key) {
    for (const std::string& name : ignored) {
        if (name == key) return true;
    }
    return false;
}

// A float that the writer turns into null (not a number, infinite).
bool written_as_null(const PayloadJson& value) {
    return value.is_null() || (value.is_number_float() && !std::isfinite(value.get<double>()));
}

bool equal_numbers(const PayloadJson& left, const PayloadJson& right) {
    if (left.is_number_float() != right.is_number_float()) return false;
    if (left.is_number_float()) {
        const double a = left.get<double>();
        const double b = right.get<double>();
        // 0.0 and -0.0 compare equal as doubles but are written differently, so the sign has to
        // match as well. NaN does not get this far; the caller has already treated it as null.
        return a == b && std::signbit(a) == std::signbit(b);
    }
    if (left.is_number_unsigned() && right.is_number_unsigned())
        return left.get<std::uint64_t>() == right.get<std::uint64_t>();
    // The library's `is_number_integer` is also true for unsigned values, so these have to be
    // excluded by name.
    if (left.is_number_integer() && right.is_number_integer() && !left.is_number_unsigned() &&
        !right.is_number_unsigned())
        return left.get<std::int64_t>() == right.get<std::int64_t>();
    // One signed, one unsigned: equal only when the signed one is not negative.
    const PayloadJson& signed_one = left.is_number_unsigned() ? right : left;
    const PayloadJson& unsigned_one = left.is_number_unsigned() ? left : right;
    const std::int64_t value = signed_one.get<std::int64_t>();
    // The sign is tested before the cast, since -1 would become 18446744073709551615 and match
    // that number.
    return value >= 0 && static_cast<std::uint64_t>(value) == unsigned_one.get<std::uint64_t>();
}

// Copies of one record mostly hold their members in one order: the member at the same
// place is tried before a search, so comparing two records is one pass, not a search
// per member.
bool equal_objects(const PayloadJson& left, const PayloadJson& right, const std::vector<std::string>& ignored) {
    const auto& left_members = left.get_ref<const PayloadJson::object_t&>();
    const auto& right_members = right.get_ref<const PayloadJson::object_t&>();
    std::size_t counted = 0;
    std::size_t at = 0;
    for (const auto& [key, member] : left_members) {
        // Advances past ignored members too, so that it stays the member's true place on the left.
        const std::size_t position = at++;
        if (!ignored.empty() && ignored_member(ignored, key)) continue;
        const PayloadJson* other = nullptr;
        // With a, b, c on the left and a, c, b on the right, a matches in place while b and c are
        // found by the search.
        if (position < right_members.size() && right_members.begin()[position].first == key) {
            other = &right_members.begin()[position].second;
        } else {
            const auto found = right_members.find(key);
            if (found == right_members.end()) return false;
            other = &found->second;
        }
        if (!canonically_equal(member, *other)) return false;
        ++counted;
    }
    // Each counted left member has a match by now, so a differing count means the right side has
    // more: a, b against a, b, c gives 2 and 3.
    if (ignored.empty()) return counted == right_members.size();
    // Ignored members may exist on one side only, so the right side is counted without them
    // instead of by its size.
    std::size_t other_counted = 0;
    for (const auto& [key, member] : right_members) {
        if (!ignored_member(ignored, key)) ++other_counted;
    }
    return counted == other_counted;
}

}  // namespace

bool canonically_equal(const PayloadJson& left, const PayloadJson& right, const std::vector<std::string>& ignored) {
    // Must precede the type checks: an infinite float and a null differ in type but are both
    // written as null.
    if (written_as_null(left) || written_as_null(right)) return written_as_null(left) && written_as_null(right);
    // Also ahead of the type check, because a signed 5 and an unsigned 5 have different types.
    if (left.is_number() && right.is_number()) return equal_numbers(left, right);
    if (left.type() != right.type()) return false;
    switch (left.type()) {
        case PayloadJson::value_t::object:
            return equal_objects(left, right, ignored);
        case PayloadJson::value_t::array: {
            if (left.size() != right.size()) return false;
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (!canonically_equal(left[i], right[i])) return false;
            }
            return true;
        }
        case PayloadJson::value_t::string:
            return left.get_ref<const std::string&>() == right.get_ref<const std::string&>();
        case PayloadJson::value_t::boolean:
            return left.get<bool>() == right.get<bool>();
        case PayloadJson::value_t::binary:
            return left.get_binary() == right.get_binary();
        // Nulls and numbers were settled above, which leaves only the library's discarded marker,
        // and that holds nothing to compare.
        default:
            return true;
    }
}

}  // namespace marivelt
