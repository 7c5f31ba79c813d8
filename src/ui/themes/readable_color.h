#pragma once

#include <QString>

namespace marivelt {

// Contrast a text needs against its background: 4.5:1, or 3:1 for text of 18 px and more.
inline constexpr double BODY_TEXT_CONTRAST = 4.5;
inline constexpr double LARGE_TEXT_CONTRAST = 3.0;

// WCAG contrast ratio of two colours given as style-sheet colour texts, 1 to 21.
double contrast_between(const QString& first, const QString& second);

// The colour to write text in over `background`: `preferred` when it contrasts enough,
// otherwise the colour of the active palette (or white) nearest to it that does, so each
// screen keeps its palette's look and stays readable. Falls back to the better of black
// and white when nothing in the palette reaches the ratio.
QString readable_on(const QString& background, const QString& preferred, double needed = BODY_TEXT_CONTRAST);

// TEXT_MUTED for quiet texts (hints, notes, secondary buttons) where it reads on each of
// the palette's backgrounds, otherwise the nearest palette colour that does.
QString quiet_text();

// The edge of a control (a check box, a switch, a progress track): TEXT_MUTED where it stands
// out 3:1 from each of the palette's backgrounds, otherwise the nearest palette colour that does.
QString control_edge();

}  // namespace marivelt
