#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include <cmath>

namespace marivelt {

// The width a text takes in `font`, rounded up. A width rounded to the nearest pixel can be a
// fraction short of the text, which is then elided or clipped with room to spare.
inline int text_width(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

}  // namespace marivelt
