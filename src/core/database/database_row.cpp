/*
 * Looks up a row's values by position or by column name, where a name is first resolved to a
 * position by index_of.
 */
#include "core/database/database_row.h"

#include "utils/errors.h"

namespace marivelt {

int DatabaseRow::index_of(QStringView name) const {
    // Compares case-sensitively; of two columns with the same name, the first wins.
    for (int i = 0; i < _names->size(); ++i) {
        if ((*_names)[i] == name) return i;
    }
    return -1;
}

const DatabaseValue& DatabaseRow::operator[](int index) const {
    if (index < 0 || index >= size()) throw InvalidArgumentError(QStringLiteral("No column at position %1").arg(index));
    return _values[static_cast<size_t>(index)];
}

const DatabaseValue& DatabaseRow::operator[](QStringView name) const {
    const int index = index_of(name);
    if (index < 0) throw InvalidArgumentError(QStringLiteral("No such column in row: %1").arg(name));
    // Not range-checked here: relies on the row having no more names than values.
    return _values[static_cast<size_t>(index)];
}

DatabaseValue DatabaseRow::value(QStringView name) const {
    const int index = index_of(name);
    return index < 0 ? DatabaseValue() : _values[static_cast<size_t>(index)];
}

}  // namespace marivelt
