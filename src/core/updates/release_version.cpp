/*
 * Reads dotted release numbers and orders them part by part as digit texts. Parsing strips leading
 * zeros, and the comparison depends on that.
 */
#include "core/updates/release_version.h"

#include <algorithm>

namespace marivelt {

namespace {

bool is_ascii_number(const QString& part) {
    return !part.isEmpty() && std::all_of(part.begin(), part.end(),
                                          [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QString without_leading_zeros(const QString& digits) {
    qsizetype first = 0;
    while (first + 1 < digits.size() && digits.at(first) == QLatin1Char('0')) ++first;
    return digits.mid(first);
}

// Without leading zeros the longer text is the larger number, so "10" beats "9"; at equal length
// text order is numeric order.
std::strong_ordering compare_numbers(const QString& left, const QString& right) {
    if (left.size() != right.size()) return left.size() <=> right.size();
    const int order = left.compare(right);
    return order <=> 0;
}

}  // namespace

ReleaseVersion ReleaseVersion::parse(const QString& text) {
    ReleaseVersion version;
    for (const QString& part : text.trimmed().split(QLatin1Char('.'))) {
        if (!is_ascii_number(part)) break;
        version._parts << without_leading_zeros(part);
    }
    return version;
}

std::strong_ordering operator<=>(const ReleaseVersion& left, const ReleaseVersion& right) {
    const qsizetype common = std::min(left._parts.size(), right._parts.size());
    // The first differing part decides: 3.10 is above 3.9.1 because 10 is above 9, and 3.10 is
    // below 3.10.0 by length alone.
    for (qsizetype i = 0; i < common; ++i) {
        const std::strong_ordering order = compare_numbers(left._parts.at(i), right._parts.at(i));
        if (order != std::strong_ordering::equal) return order;
    }
    return left._parts.size() <=> right._parts.size();
}

}  // namespace marivelt
