/*
 * Picks text and edge colours that reach a wanted contrast ratio on a given background.
 * readable_on keeps the preferred colour when it is good enough and otherwise searches wider and
 * wider lists of theme colours for the nearest one that passes, with white or black as the last
 * resort. quiet_text and control_edge run it over three theme backgrounds in turn, each result
 * being the preferred colour of the next call.
 */
#include "ui/themes/readable_color.h"

#include "base/constants.h"
#include "base/palettes.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <limits>

namespace marivelt {

namespace {

// Undoes the sRGB curve for one channel between 0 and 1, as the WCAG luminance formula needs
// linear light; 0.5 becomes about 0.214.
double readable_channel(double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double readable_luminance(const QColor& colour) {
    return 0.2126 * readable_channel(colour.redF()) + 0.7152 * readable_channel(colour.greenF()) +
           0.0722 * readable_channel(colour.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter. The result runs
// from 1 for equal colours to 21 for black and white (1.05 / 0.05).
double readable_ratio(const QColor& first, const QColor& second) {
    const double a = readable_luminance(first);
    const double b = readable_luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Distance as the eye weighs the channels, enough to rank a handful of candidates.
double readable_distance(const QColor& first, const QColor& second) {
    // The square root is left out since only the ranking counts: a difference of 10 adds 200 in
    // red, 400 in green and 300 in blue.
    const double red = first.red() - second.red();
    const double green = first.green() - second.green();
    const double blue = first.blue() - second.blue();
    return 2 * red * red + 4 * green * green + 3 * blue * blue;
}

// Colours that stand in for each other: a replacement is looked for among the preferred
// colour's own kind first, then among the text colours, then anywhere in the palette.
const QList<QStringList>& readable_families() {
    static const QList<QStringList> families = {
        {QStringLiteral("TEXT_PRIMARY"), QStringLiteral("TEXT_SECONDARY"), QStringLiteral("TEXT_MUTED")},
        {QStringLiteral("ACCENT"), QStringLiteral("ACCENT_HOVER"), QStringLiteral("ACCENT_LIGHT"),
         QStringLiteral("BORDER_FOCUS")},
        {QStringLiteral("SUCCESS"), QStringLiteral("WARNING"), QStringLiteral("DANGER"), QStringLiteral("INFO")},
    };
    return families;
}

// An empty result means that no candidate reaches the needed ratio. On equal distances the earlier
// candidate wins, so the order of the list matters.
QString readable_nearest(const QStringList& candidates, const QColor& under, const QColor& wanted, double needed) {
    QString best;
    double best_distance = std::numeric_limits<double>::max();
    for (const QString& candidate : candidates) {
        const QColor colour(candidate);
        if (readable_ratio(colour, under) < needed) continue;
        const double distance = readable_distance(colour, wanted);
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    return best;
}

QStringList readable_values(const QStringList& keys) {
    QStringList values;
    for (const QString& key : keys) values << Colors::value(key);
    return values;
}

}  // namespace

double contrast_between(const QString& first, const QString& second) {
    return readable_ratio(QColor(first), QColor(second));
}

QString readable_on(const QString& background, const QString& preferred, double needed) {
    const QColor under(background);
    const QColor wanted(preferred);
    // No ratio can be worked out for a text that is not a colour, so the preferred one is handed
    // back unchanged.
    if (!under.isValid() || !wanted.isValid()) return preferred;
    if (readable_ratio(wanted, under) >= needed) return preferred;
    // name() gives lower-case #rrggbb and the lookup compares exact text, so a palette value is
    // recognised only when written that way. A colour found in no family is treated as a text
    // colour.
    const QString wanted_name = wanted.name();
    QStringList own_family = readable_families().first();
    for (const QStringList& family : readable_families()) {
        if (readable_values(family).contains(wanted_name)) {
            own_family = family;
            break;
        }
    }
    QStringList everything{QStringLiteral("#ffffff")};
    everything << readable_values(PALETTE_KEYS);
    // Kinship goes before closeness: a DANGER that fails here becomes another status colour that
    // passes, even if an accent is nearer to it.
    QString best = readable_nearest(readable_values(own_family), under, wanted, needed);
    if (best.isEmpty()) best = readable_nearest(readable_values(readable_families().first()), under, wanted, needed);
    if (best.isEmpty()) best = readable_nearest(everything, under, wanted, needed);
    if (!best.isEmpty()) return best;
    // Neither white nor a palette colour passed, so the stronger of white and black is taken even
    // if it falls short. On #808080 white gives about 3.9 and black about 5.3, so black is
    // returned.
    return readable_ratio(Qt::white, under) >= readable_ratio(Qt::black, under) ? QStringLiteral("#ffffff")
                                                                                : QStringLiteral("#000000");
}

QString quiet_text() {
    // A colour that already passes on a background goes through that step unchanged, so TEXT_MUTED
    // is replaced only where it is too faint.
    QString quiet = readable_on(Colors::BG_PRIMARY, Colors::TEXT_MUTED);
    quiet = readable_on(Colors::BG_SURFACE, quiet);
    return readable_on(Colors::BG_DARKER, quiet);
}

// Visits the same backgrounds in the same order as quiet_text, but asks for LARGE_TEXT_CONTRAST
// instead of the default ratio.
QString control_edge() {
    QString edge = Colors::TEXT_MUTED;
    for (const QString& under : {Colors::BG_PRIMARY, Colors::BG_SURFACE, Colors::BG_DARKER})
        edge = readable_on(under, edge, LARGE_TEXT_CONTRAST);
    return edge;
}

}  // namespace marivelt
