#pragma once

#include <QByteArray>
#include <QString>

#include <concepts>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace marivelt {

// One SQLite value: null, a 64-bit integer, a real, UTF-8 text or bytes. Used both for
// bound parameters and for the values of result rows.
class DatabaseValue {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;

    DatabaseValue() = default;
    DatabaseValue(std::nullptr_t) {}
    DatabaseValue(std::nullopt_t) {}
    DatabaseValue(bool value) : _value(std::int64_t{value ? 1 : 0}) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) DatabaseValue(T value) : _value(static_cast<std::int64_t>(value)) {}
    DatabaseValue(double value) : _value(value) {}
    DatabaseValue(const QString& value) : _value(value) {}
    DatabaseValue(QString&& value) : _value(std::move(value)) {}
    DatabaseValue(const char* value) : _value(QString::fromUtf8(value)) {}
    DatabaseValue(const QByteArray& value) : _value(value) {}
    template <typename T>
    DatabaseValue(const std::optional<T>& value) {
        if (value) *this = DatabaseValue(*value);
    }

    bool is_null() const { return std::holds_alternative<std::monostate>(_value); }
    bool is_integer() const { return std::holds_alternative<std::int64_t>(_value); }
    bool is_real() const { return std::holds_alternative<double>(_value); }
    bool is_text() const { return std::holds_alternative<QString>(_value); }
    bool is_bytes() const { return std::holds_alternative<QByteArray>(_value); }

    // Conversions in SQLite's spirit: null gives 0, false, empty text or empty bytes; a real
    // outside the 64-bit range gives the nearest end of it.
    std::int64_t to_int() const;
    double to_double() const;
    bool to_bool() const { return to_int() != 0; }  // any non-zero value is true
    QString to_text() const;
    QByteArray to_bytes() const;

    std::optional<std::int64_t> to_optional_int() const;
    std::optional<QString> to_optional_text() const;
    std::optional<QByteArray> to_optional_bytes() const;

    const Storage& storage() const { return _value; }
    Storage& storage() { return _value; }

    bool operator==(const DatabaseValue&) const = default;

private:
    Storage _value;
};

using DatabaseParams = std::vector<DatabaseValue>;

}  // namespace marivelt
