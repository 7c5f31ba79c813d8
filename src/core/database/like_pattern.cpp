/*
 * Builds a LIKE pattern by escaping the special characters and wrapping the text in "%".
 */
#include "core/database/like_pattern.h"

namespace marivelt {

QString contains_pattern(const QString& text) {
    QString pattern;
    pattern.reserve(text.size() + 2);
    pattern += QLatin1Char('%');
    for (const QChar ch : text) {
        // For example, 50% becomes %50\%%, and empty text becomes %%.
        if (ch == QLatin1Char('\\') || ch == QLatin1Char('%') || ch == QLatin1Char('_')) pattern += QLatin1Char('\\');
        pattern += ch;
    }
    pattern += QLatin1Char('%');
    return pattern;
}

}  // namespace marivelt
