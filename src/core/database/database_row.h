#pragma once

#include "core/database/database_value.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace marivelt {

// One result row: its values by position and by column name. The rows of one result
// share their list of column names.
class DatabaseRow {
public:
    DatabaseRow() : _names(std::make_shared<const QStringList>()) {}
    DatabaseRow(std::shared_ptr<const QStringList> names, std::vector<DatabaseValue> values)
        : _names(std::move(names)), _values(std::move(values)) {}

    int size() const { return static_cast<int>(_values.size()); }
    const QStringList& column_names() const { return *_names; }
    bool has_column(QStringView name) const { return index_of(name) >= 0; }
    int index_of(QStringView name) const;  // -1 when the row has no such column

    // Unknown positions and names throw InvalidArgumentError: they are mistakes in the caller's SQL.
    const DatabaseValue& operator[](int index) const;
    const DatabaseValue& operator[](QStringView name) const;
    const DatabaseValue& operator[](const char* name) const { return (*this)[QString::fromUtf8(name)]; }
    const DatabaseValue& operator[](const QString& name) const { return (*this)[QStringView(name)]; }

    // The value of a column, or null when the row has no such column.
    DatabaseValue value(QStringView name) const;

    std::vector<DatabaseValue>& values() { return _values; }
    const std::vector<DatabaseValue>& values() const { return _values; }

private:
    std::shared_ptr<const QStringList> _names;
    std::vector<DatabaseValue> _values;
};

}  // namespace marivelt
