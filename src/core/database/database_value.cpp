/*
 * Converts a stored SQLite value to the type a caller asks for, whichever type it holds. The plain
 * conversions give zero or an empty result for null, while the optional forms return nullopt for
 * it and otherwise hand over to the plain ones.
 */
#include "core/database/database_value.h"

#include <cmath>
#include <limits>

namespace marivelt {

namespace {

// As SQLite reads a REAL as an integer: toward zero, held to the 64-bit range, NaN as 0.
// A plain cast of a value outside the range is undefined.
std::int64_t clamped_int(double value) {
    constexpr double bound = 9223372036854775808.0;  // 2^63, the first value past the range
    if (std::isnan(value)) return 0;
    // The largest 64-bit integer, 2^63 - 1, has no exact double, so the test is against 2^63
    // itself; -2^63 is exact and equals the minimum.
    if (value >= bound) return std::numeric_limits<std::int64_t>::max();
    if (value <= -bound) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::int64_t DatabaseValue::to_int() const {
    if (const auto* value = std::get_if<std::int64_t>(&_value)) return *value;
    if (const auto* value = std::get_if<double>(&_value)) return clamped_int(*value);
    // Surrounding whitespace is dropped, and text that does not parse as a whole number gives 0: "
    // 42 " gives 42, "abc" gives 0.
    if (const auto* value = std::get_if<QString>(&_value)) return value->trimmed().toLongLong();
    if (const auto* value = std::get_if<QByteArray>(&_value)) return value->trimmed().toLongLong();
    return 0;
}

double DatabaseValue::to_double() const {
    if (const auto* value = std::get_if<std::int64_t>(&_value)) return static_cast<double>(*value);
    if (const auto* value = std::get_if<double>(&_value)) return *value;
    if (const auto* value = std::get_if<QString>(&_value)) return value->trimmed().toDouble();
    if (const auto* value = std::get_if<QByteArray>(&_value)) return value->trimmed().toDouble();
    return 0.0;
}

QString DatabaseValue::to_text() const {
    if (const auto* value = std::get_if<QString>(&_value)) return *value;
    if (const auto* value = std::get_if<std::int64_t>(&_value)) return QString::number(*value);
    // Seventeen significant digits let a double be read back exactly; 0.1 becomes
    // 0.10000000000000001.
    if (const auto* value = std::get_if<double>(&_value)) return QString::number(*value, 'g', 17);
    if (const auto* value = std::get_if<QByteArray>(&_value)) return QString::fromUtf8(*value);
    return QString();
}

QByteArray DatabaseValue::to_bytes() const {
    if (const auto* value = std::get_if<QByteArray>(&_value)) return *value;
    if (is_null()) return QByteArray();
    // Numbers go by way of their text: 42 becomes the two bytes "42".
    return to_text().toUtf8();
}

std::optional<std::int64_t> DatabaseValue::to_optional_int() const {
    if (is_null()) return std::nullopt;
    return to_int();
}

std::optional<QString> DatabaseValue::to_optional_text() const {
    if (is_null()) return std::nullopt;
    return to_text();
}

std::optional<QByteArray> DatabaseValue::to_optional_bytes() const {
    if (is_null()) return std::nullopt;
    return to_bytes();
}

}  // namespace marivelt
