#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace marivelt {

// The interface's pictures are SVG files among the installed icons drawn in one colour
// ("currentColor" in the file), so they follow the palette and need no font to have the
// glyph. An empty pixmap or icon when the file is missing or unreadable.
QPixmap themed_pixmap(const QString& icon_file, const QString& color, int size);
QIcon themed_icon(const QString& icon_file, const QString& color, int size);

// Whether a picture text names such a file rather than being text to show.
bool names_icon_file(const QString& text);

}  // namespace marivelt
