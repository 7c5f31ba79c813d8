#pragma once

#include <QString>

namespace marivelt {

// The LIKE pattern of a search box: the typed text anywhere in the column.
inline QString like_pattern(const QString& text) {
    return QLatin1Char('%') + text + QLatin1Char('%');
}

}  // namespace marivelt
