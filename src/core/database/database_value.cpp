#include "core/database/database_value.h"

namespace marivelt {

std::int64_t DatabaseValue::to_int() const {
    if (const auto* value = std::get_if<std::int64_t>(&_value)) return *value;
    if (const auto* value = std::get_if<double>(&_value)) return static_cast<std::int64_t>(*value);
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
    if (const auto* value = std::get_if<double>(&_value)) return QString::number(*value, 'g', 17);
    if (const auto* value = std::get_if<QByteArray>(&_value)) return QString::fromUtf8(*value);
    return QString();
}

QByteArray DatabaseValue::to_bytes() const {
    if (const auto* value = std::get_if<QByteArray>(&_value)) return *value;
    if (is_null()) return QByteArray();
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
