#pragma once

#include <QString>

#include <map>

namespace marivelt {

// Carries a live change of palette or theme into the widgets that built style sheets of
// their own from Colors when they were made, so that they look as they would after a
// restart: each colour of the old palette in such a sheet becomes the same key's colour in
// the new one. The one place that re-polishes after Colors and the application's style
// sheet have changed. GUI thread only.
class ThemeRepolisher {
public:
    // Key of Colors ("ACCENT", "CONNECTED") -> its "#rrggbb" value.
    using Snapshot = std::map<QString, QString>;

    // The values Colors holds now.
    static Snapshot snapshot();

    // The sheet with every colour of `before` replaced by its key's colour in `after`. A colour
    // that several keys shared before, and that they no longer share, goes by the property it is
    // given to (a border takes a border colour, a background a background one, text a text one);
    // other colours stay as they are.
    static QString translate(const QString& sheet, const Snapshot& before, const Snapshot& after);

    // Rewrites the style sheet of every widget of the application and repaints them all.
    static void repolish(const Snapshot& before, const Snapshot& after);
};

}  // namespace marivelt
