#pragma once

#include <QString>

struct sqlite3;

namespace marivelt {

// SQL's LIKE folds ASCII letters only. casefold(text) folds as Unicode does, so a search compares
// casefold(column) LIKE folded_contains_pattern(typed): "łódź" finds "ŁÓDŹ-01".
inline constexpr const char* CASE_FOLD_FUNCTION = "casefold";

// Adds casefold() to a connection opened anew; false when SQLite refused it.
bool install_case_folding(sqlite3* handle);

// contains_pattern of the text folded as casefold() folds a column.
QString folded_contains_pattern(const QString& text);

}  // namespace marivelt
