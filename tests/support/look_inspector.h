#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace marivelt::testing {

// WCAG contrast ratio of two opaque colours, 1 to 21.
double contrast_ratio(const QColor& first, const QColor& second);

// How a widget is named in a finding: its class, object name and a piece of its text, with
// the chain of its parents' classes.
QString describe_widget(const QWidget* widget);

// The characters of `text` no installed font draws with `font` as its first choice (the
// fallback fonts are asked too, as painting does).
QString undrawable_characters(const QString& text, const QFont& font);

// Checks of a shown window, each finding naming the widget and the value. The window must
// be shown and laid out.
// - A visible widget reaching past its parent's rectangle, or a label, button, field or
//   combo box squeezed below the size its content needs, outside scroll areas.
QStringList overflow_findings(QWidget* window);
// - A text shown shorter than it is though its whole would fit (an elided label whose whole text
//   fits its width), or a label, button or box inside a scroll area squeezed below the size its
//   content needs (the scroll area gives it its minimum, so it is cut for good).
QStringList cut_text_findings(QWidget* window);
// - A page (a scroll area that is not a list, table or text field) wider than its view: one that
//   needs a sideways scroll bar.
QStringList sideways_scroll_findings(QWidget* window);
// - A window larger than the available area of its screen, or one whose minimum is.
QStringList screen_fit_findings(QWidget* window);
// - A visible text whose colour has a contrast below 4.5:1 (3:1 from 18 px on) against the
//   background painted under it; disabled widgets and field hints are exempt.
QStringList contrast_findings(QWidget* window);
// - A check box whose box has a contrast below 3:1 against what is painted around it, or a
//   ticked one whose box shows nothing that contrasts 3:1 with its fill (no tick).
QStringList check_box_findings(QWidget* window);
// - A visible text with a character its font cannot draw.
QStringList glyph_findings(QWidget* window);
// - Two visible widgets laid out side by side by one layout (the parts of a row, a list item or a
//   form) whose boxes overlap, so that one paints over the other.
QStringList overlap_findings(QWidget* window);
// - An on/off switch whose track (with its edge) has a contrast below 3:1 against what is painted
//   around it, in either state.
QStringList switch_findings(QWidget* window);
// - A progress bar whose empty track has no edge or fill with a contrast of 3:1 against what is
//   painted around it.
QStringList progress_track_findings(QWidget* window);
// - A disabled field, spin box or combo box drawn in the same text colour on the same background as
//   an enabled one of its kind in the window: it looks as if it took input.
QStringList disabled_look_findings(QWidget* window);

// The colour a visible text is drawn in and the colour painted under it, with the widget's
// place in the window (its chain of parents, each by class, name and rank among its visible
// siblings of that class), so the same widget of two windows built alike can be paired.
struct TextLook {
    QString place;
    QString widget;
    QColor text;
    QColor background;
};
QList<TextLook> text_looks(QWidget* window);
// - A text of `found` drawn in another colour or on another background than the text at its
//   place in `expected`, or a text only one of them shows.
QStringList look_differences(const QList<TextLook>& found, const QList<TextLook>& expected);

// The pixel size a visible text is drawn at, with the widget's place as in TextLook. Texts of
// labels, buttons, fields, boxes, tab bars, headers and item views with rows; widgets whose
// class is named in `exempt` (and their children) are left out.
struct TextSize {
    QString place;
    QString widget;
    double pixels = 0;
};
QList<TextSize> text_sizes(QWidget* window, const QStringList& exempt = {});
// - A text of `found`, shown at the interface font size `size`, whose pixel size is not that of
//   the text at its place in `at_base`, shown at `base`, in the proportion size / base (within a
//   pixel of rounding, or 8 % for large texts). Texts only one of them shows are not compared,
//   but two windows with texts of which none pair are a finding.
QStringList size_differences(const QList<TextSize>& found, int size, const QList<TextSize>& at_base, int base);

}  // namespace marivelt::testing
