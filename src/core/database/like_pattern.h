#pragma once

#include <QString>

namespace marivelt {

// A LIKE pattern that matches `text` anywhere, with its own "%", "_" and "\" taken literally.
// Use it with LIKE_ESCAPE after the pattern's placeholder: "label LIKE ? ESCAPE '\'".
QString contains_pattern(const QString& text);

inline constexpr const char* LIKE_ESCAPE = " ESCAPE '\\'";

}  // namespace marivelt
