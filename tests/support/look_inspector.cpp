/*
 * Examines a window's widget tree and its grabbed picture and describes layout, contrast and glyph
 * problems as readable sentences; an empty list means nothing was found. The window must already
 * be shown, because hidden widgets are passed over. Text colours are read from the palette, while
 * backgrounds and control edges are sampled from the picture in window coordinates, so
 * high-resolution pictures are first scaled to logical size. The snapshot functions record text
 * colours and font sizes by place in the widget tree, and the difference functions pair two such
 * snapshots by that place.
 */
#include "support/look_inspector.h"

#include "ui/widgets/elided_label.h"
#include "ui/widgets/text_width.h"
#include "ui/widgets/toggle_switch.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGlyphRun>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace marivelt::testing {

namespace {

// Turns an sRGB channel from 0 to 255 into linear light from 0 to 1, as the WCAG contrast formula
// requires. Dark values use the linear branch: 10 / 255 is about 0.0392 and gives about 0.003,
// while 11 already goes through the power curve.
double channel_luminance(double value) {
    value /= 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1. Alpha is ignored, so a translucent
// colour has to be blended with its background first.
double relative_luminance(const QColor& colour) {
    return 0.2126 * channel_luminance(colour.red()) + 0.7152 * channel_luminance(colour.green()) +
           0.0722 * channel_luminance(colour.blue());
}

// Treats under as opaque and returns an opaque colour. White at half alpha over black gives one
// half in each channel.
QColor blend(const QColor& over, const QColor& under) {
    const double alpha = over.alphaF();
    return QColor::fromRgbF(static_cast<float>(over.redF() * alpha + under.redF() * (1 - alpha)),
                            static_cast<float>(over.greenF() * alpha + under.greenF() * (1 - alpha)),
                            static_cast<float>(over.blueF() * alpha + under.blueF() * (1 - alpha)));
}

// The walk starts at the parent and stops before the window, so a scroll area does not count as
// inside itself, and a window that is a scroll area does not count either.
bool inside_scroll_area(const QWidget* widget, const QWidget* window) {
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(up)) return true;
    }
    return false;
}

// Shown on screen: visible itself and every parent up to the window, with some area.
bool really_visible(const QWidget* widget) {
    return widget->isVisible() && widget->width() > 0 && widget->height() > 0;
}

// Sends rich text through a document so that tags and entities are not taken for characters on
// screen.
QString plain(const QString& text, bool rich) {
    if (!rich) return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The texts a widget shows itself, with whether the text is the placeholder of a field.
struct ShownText {
    QString text;
    bool placeholder = false;
};

QList<ShownText> shown_texts(const QWidget* widget) {
    QList<ShownText> texts;
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        // An AutoText label decides by its content, so the same test is made here with Qt's own
        // heuristic.
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (!label->text().isEmpty()) texts.append({plain(label->text(), rich)});
    } else if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        QString text = button->text();
        // Drops mnemonic markers but keeps an escaped ampersand: "&Open" becomes "Open", and in "A
        // && B" only the second one is removed, leaving "A & B".
        text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        if (!text.isEmpty()) texts.append({text});
    } else if (auto* field = qobject_cast<const QLineEdit*>(widget)) {
        // A password field does not show its text as typed, so that text is left out. The
        // placeholder counts only while the field is empty.
        if (!field->text().isEmpty() && field->echoMode() == QLineEdit::Normal) texts.append({field->text()});
        if (field->text().isEmpty() && !field->placeholderText().isEmpty())
            texts.append({field->placeholderText(), true});
    } else if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
        // An editable combo box shows its text in a child line edit, which is visited as a widget
        // of its own.
        if (!combo->isEditable() && !combo->currentText().isEmpty()) texts.append({combo->currentText()});
    } else if (auto* group = qobject_cast<const QGroupBox*>(widget)) {
        if (!group->title().isEmpty()) texts.append({group->title()});
    } else if (auto* text_edit = qobject_cast<const QPlainTextEdit*>(widget)) {
        const QString text = text_edit->toPlainText();
        if (!text.isEmpty())
            texts.append({text.left(2000)});
        else if (!text_edit->placeholderText().isEmpty())
            texts.append({text_edit->placeholderText(), true});
    } else if (auto* rich_edit = qobject_cast<const QTextEdit*>(widget)) {
        const QString text = rich_edit->toPlainText();
        if (!text.isEmpty()) texts.append({text.left(2000)});
    }
    return texts;
}

// The palette colour the widget's own text is drawn in.
QColor text_colour(const QWidget* widget, bool placeholder) {
    // The colour comes from the palette rather than from pixels, because smoothed glyph edges mix
    // text and background. Fields draw with the Text role, buttons and combo boxes with
    // ButtonText, and foregroundRole() covers the rest, such as labels.
    const QPalette& palette = widget->palette();
    if (placeholder) return palette.color(QPalette::PlaceholderText);
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
        qobject_cast<const QTextEdit*>(widget))
        return palette.color(QPalette::Text);
    if (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractButton*>(widget))
        return palette.color(QPalette::ButtonText);
    return palette.color(widget->foregroundRole());
}

// The colour painted under the widget's text: the most frequent colour of its area in the
// window's picture (text covers a small part of its box).
QColor background_under(const QImage& shot, const QWidget* widget, const QWidget* window) {
    // The picture must be in the window's logical pixels, since the area is mapped to window
    // coordinates. An area wholly outside it gives an invalid colour, which the contrast checks
    // take as nothing to judge.
    QRect area(widget->mapTo(window, widget->contentsRect().topLeft()), widget->contentsRect().size());
    area = area.intersected(shot.rect());
    if (area.isEmpty()) return {};
    QHash<QRgb, int> counts;
    // Samples about 40 points along the shorter side. An area of 800x400 has a step of 10 and
    // gives 3200 samples, while one 24 pixels high is read pixel by pixel.
    const int step = std::max(1, std::min(area.width(), area.height()) / 40);
    for (int y = area.top(); y <= area.bottom(); y += step) {
        for (int x = area.left(); x <= area.right(); x += step) ++counts[shot.pixel(x, y) | 0xff000000u];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

double pixel_size(const QFont& font) {
    // pixelSize() is -1 for a font set in points, which is then converted at 96 dots per inch: 12
    // pt gives 16 px.
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * 96.0 / 72.0;
}

// Folds line breaks and runs of spaces into single spaces. Text of up to 40 characters stays
// whole; longer text keeps its first 40 and gets an ellipsis.
QString short_text(const QString& text) {
    QString one_line = text.simplified();
    return one_line.size() > 40 ? one_line.left(40) + QStringLiteral("…") : one_line;
}

// Where a widget sits: independent of its text, so a window built at another moment (another
// time, another folder) pairs with this one.
QString place_in(const QWidget* widget, const QWidget* window) {
    QStringList steps;
    for (const QWidget* step = widget; step && step != window; step = step->parentWidget()) {
        const QObject* parent = step->parent();
        int rank = 0;
        for (const QObject* sibling : parent ? parent->children() : QObjectList()) {
            if (sibling == step) break;
            auto* other = qobject_cast<const QWidget*>(sibling);
            // The rank counts only earlier visible siblings of the same class and object name, so
            // hidden siblings do not shift it. The second unnamed label of a page called "form"
            // becomes "QWidget#form[0]/QLabel#[1]", and no two visible widgets of a window share a
            // place.
            if (other && other->isVisible() && other->metaObject() == step->metaObject() &&
                other->objectName() == step->objectName())
                ++rank;
        }
        steps.prepend(QStringLiteral("%1#%2[%3]")
                          .arg(QString::fromLatin1(step->metaObject()->className()), step->objectName())
                          .arg(rank));
    }
    return steps.join(QLatin1Char('/'));
}

// Alpha is written only for a translucent colour, so that two colours differing in alpha alone
// read differently in a finding.
QString colour_name(const QColor& colour) {
    return colour.alpha() == 255 ? colour.name() : colour.name(QColor::HexArgb);
}

// findChildren does not return the window itself, so a check that must include the window has to
// add it, as the overlap check does. Children that are windows of their own are skipped because
// their geometry is in screen coordinates.
QList<QWidget*> visible_widgets(QWidget* window) {
    QList<QWidget*> shown;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->isWindow() || !really_visible(widget)) continue;
        shown.append(widget);
    }
    return shown;
}

}  // namespace

// The order of the colours does not matter, since the lighter one always goes on top. The result
// runs from 1 for equal luminance to 21 for black and white, which is (1 + 0.05) / (0 + 0.05).
double contrast_ratio(const QColor& first, const QColor& second) {
    const double a = relative_luminance(first);
    const double b = relative_luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QString describe_widget(const QWidget* widget) {
    QStringList chain;
    // Names at most four ancestors, outermost first, and ends at the enclosing window, so a deeply
    // nested widget still gets a readable line.
    for (const QWidget* up = widget->parentWidget(); up && chain.size() < 4; up = up->parentWidget()) {
        chain.prepend(QString::fromLatin1(up->metaObject()->className()) +
                      (up->objectName().isEmpty() ? QString() : '#' + up->objectName()));
        if (up->isWindow()) break;
    }
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) name += '#' + widget->objectName();
    const QList<ShownText> texts = shown_texts(widget);
    if (!texts.isEmpty()) name += QStringLiteral(" \"%1\"").arg(short_text(texts.first().text));
    return chain.join(QStringLiteral(" > ")) + QStringLiteral(" > ") + name;
}

// Returns the code points without a glyph as a list such as "U+00E9 U+1F600", naming each once, or
// an empty string when all can be drawn.
QString undrawable_characters(const QString& text, const QFont& font) {
    QString missing;
    QSet<char32_t> seen;
    for (const char32_t code : text.toUcs4()) {
        // Printable ASCII is taken as drawable. Iterating over UCS-4 keeps a character outside the
        // basic plane as one code instead of two surrogates.
        if (code < 0x7f || QChar::isSpace(code) || seen.contains(code)) continue;
        seen.insert(code);
        const QChar::Category category = QChar::category(code);
        // These characters may rightly draw nothing when laid out alone, so an absent glyph says
        // nothing about the font.
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Mark_NonSpacing)
            continue;
        const QString one = QString::fromUcs4(&code, 1);
        // A text layout applies Qt's font fallback, so the test is whether the character can be
        // drawn on screen and not whether this very font has it. Glyph index 0 stands for the
        // missing glyph.
        QTextLayout layout(one, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        bool drawn = false;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (const quint32 glyph : run.glyphIndexes()) drawn = drawn || glyph != 0;
        }
        if (!drawn) missing += QStringLiteral("U+%1 ").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper();
    }
    return missing.trimmed();
}

// Makes two tests, one for a widget that leaves its parent's area and one for a text control
// smaller than its content needs.
QStringList overflow_findings(QWidget* window) {
    QStringList findings;
    for (QWidget* widget : visible_widgets(window)) {
        // Content may be larger than the view of a scroll area, so its position there proves
        // nothing. Cut text on scrolled pages is found by cut_text_findings.
        if (inside_scroll_area(widget, window)) continue;
        QWidget* parent = widget->parentWidget();
        if (!parent) continue;
        // One pixel of slack for rounding in layouts.
        const QRect allowed = parent->rect().adjusted(-1, -1, 1, 1);
        // geometry() is relative to the parent, so it is compared with the parent's own rectangle
        // and not with a mapped one.
        if (!allowed.contains(widget->geometry())) {
            findings << QStringLiteral("%1 reaches past its parent: %2,%3 %4x%5 in %6x%7")
                            .arg(describe_widget(widget))
                            .arg(widget->x())
                            .arg(widget->y())
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(parent->width())
                            .arg(parent->height());
            // One finding is enough for a widget; the size test below would often report the same
            // cause again.
            continue;
        }
        // A wrapping label is left out because the height it needs depends on its width, and a
        // label with scaled contents adapts its picture to any size.
        const bool text_box = (qobject_cast<QLabel*>(widget) && !static_cast<QLabel*>(widget)->wordWrap() &&
                               !static_cast<QLabel*>(widget)->hasScaledContents()) ||
                              qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                              qobject_cast<QLineEdit*>(widget);
        // Pictures painted by the widget itself have no content size to respect.
        if (!text_box || shown_texts(widget).isEmpty()) continue;
        // Qt's file dialog shows the whole path of the folder in its folder list, however long the
        // folder's name: that width is the folder's, not the layout's.
        if (widget->objectName() == QStringLiteral("lookInCombo") && qobject_cast<QFileDialog*>(widget->window()))
            continue;
        // The smaller of the two hints: styled buttons report a minimum above their preferred size.
        const QSize needed = widget->minimumSizeHint().boundedTo(widget->sizeHint());
        // A line edit scrolls its text sideways, so only its height is tested. With a needed width
        // of 80, a button 79 wide passes and one 78 wide is reported.
        const bool narrow = widget->width() + 1 < needed.width() && !qobject_cast<QLineEdit*>(widget);
        const bool low = widget->height() + 1 < needed.height();
        if (narrow || low) {
            findings << QStringLiteral("%1 is cut: %2x%3 where its content needs %4x%5")
                            .arg(describe_widget(widget))
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(needed.width())
                            .arg(needed.height());
        }
    }
    return findings;
}

namespace {

// Line edits are absent here, unlike in the overflow check, so cut_text_findings does not judge
// fields on scrolled pages.
bool is_text_box(QWidget* widget) {
    return (qobject_cast<QLabel*>(widget) && !static_cast<QLabel*>(widget)->wordWrap() &&
            !static_cast<QLabel*>(widget)->hasScaledContents()) ||
           qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget);
}

// A scroll area that shows a page of controls, not a list, a table or a text.
bool is_page_scroll(const QWidget* widget) {
    // Item views and text editors derive from QAbstractScrollArea but not from QScrollArea, so the
    // first cast already turns them away.
    return qobject_cast<const QScrollArea*>(widget) && !qobject_cast<const QAbstractItemView*>(widget);
}

}  // namespace

// Covers what the overflow check leaves out: elided labels wherever they are, and plain text
// controls on scrolled pages.
QStringList cut_text_findings(QWidget* window) {
    QStringList findings;
    for (QWidget* widget : visible_widgets(window)) {
        if (auto* elided = qobject_cast<ElidedLabel*>(widget)) {
            // The margin takes room on both sides, so contents 200 px wide with a margin of 4
            // leave 192 px. Eliding is normal when the text is wider than that; a finding is made
            // only when a text that fits is cut all the same.
            const int room = elided->contentsRect().width() - 2 * elided->margin();
            const int whole = text_width(elided->font(), elided->full_text());
            if (elided->is_cut() && whole <= room) {
                findings << QStringLiteral("%1 is cut to \"%2\" though its whole text (%3 px) fits its %4 px")
                                .arg(describe_widget(widget), elided->text())
                                .arg(whole)
                                .arg(room);
            }
            continue;
        }
        // Outside scroll areas the overflow check looks at these.
        if (!inside_scroll_area(widget, window) || !is_text_box(widget) || shown_texts(widget).isEmpty()) continue;
        bool in_page = false;
        // The nearest scroll area decides. A control inside a table belongs to the table even when
        // the table itself sits on a scrolled page, and is not judged.
        for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
            if (qobject_cast<const QAbstractScrollArea*>(up)) {
                in_page = is_page_scroll(up);
                break;
            }
        }
        if (!in_page) continue;
        const QSize needed = widget->minimumSizeHint().boundedTo(widget->sizeHint());
        if (widget->width() + 1 < needed.width() || widget->height() + 1 < needed.height()) {
            findings << QStringLiteral("%1 is cut: %2x%3 where its content needs %4x%5")
                            .arg(describe_widget(widget))
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(needed.width())
                            .arg(needed.height());
        }
    }
    return findings;
}

// Lists, tables and text editors may scroll sideways, so only pages of controls are judged.
QStringList sideways_scroll_findings(QWidget* window) {
    QStringList findings;
    for (QWidget* widget : visible_widgets(window)) {
        if (!is_page_scroll(widget)) continue;
        auto* scroll = static_cast<QScrollArea*>(widget);
        const QWidget* page = scroll->widget();
        // The range is above 0 exactly when the page is wider than the view: a page of 900 px in a
        // view of 880 px gives a maximum of 20.
        if (scroll->horizontalScrollBar()->maximum() > 0 && page) {
            findings << QStringLiteral("%1 needs a sideways scroll bar: its page is %2 px wide in a %3 px view")
                            .arg(describe_widget(widget))
                            .arg(page->width())
                            .arg(scroll->viewport()->width());
        }
    }
    return findings;
}

// Compares the window, frame included, with the part of the screen that panels leave free. Without
// a screen there is nothing to compare and the list is empty.
QStringList screen_fit_findings(QWidget* window) {
    QStringList findings;
    const QScreen* screen = window->screen();
    if (!screen) return findings;
    const QSize room = screen->availableGeometry().size();
    const QSize size = window->frameGeometry().size();
    const QString name = QString::fromLatin1(window->metaObject()->className());
    if (size.width() > room.width() || size.height() > room.height()) {
        findings << QStringLiteral("%1 is %2x%3 on a screen with %4x%5 available")
                        .arg(name)
                        .arg(size.width())
                        .arg(size.height())
                        .arg(room.width())
                        .arg(room.height());
    }
    // Tested separately because a window can fit now and still have a minimum size that would not,
    // or the other way round.
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height()) {
        findings << QStringLiteral("%1 asks for at least %2x%3 on a screen with %4x%5 available")
                        .arg(name)
                        .arg(window->minimumWidth())
                        .arg(window->minimumHeight())
                        .arg(room.width())
                        .arg(room.height());
    }
    return findings;
}

QStringList contrast_findings(QWidget* window) {
    QStringList findings;
    const QImage shot = window->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    // Widget coordinates are logical, so a 1600x1200 picture at ratio 2 is reduced to 800x600. The
    // default scaling picks existing pixels instead of averaging them, which keeps the sampled
    // colours exact.
    const QImage picture = ratio == 1.0 ? shot : shot.scaled(shot.size() / ratio);
    for (QWidget* widget : visible_widgets(window)) {
        // Disabled controls are meant to look faint, and contrast rules exempt them.
        if (!widget->isEnabled()) continue;
        for (const ShownText& shown : shown_texts(widget)) {
            // Field hints are left out: the style sheets of this Qt draw them in the field's text
            // colour at half strength and offer no way to set another.
            if (shown.text.trimmed().isEmpty() || shown.placeholder) continue;
            const QColor background = background_under(picture, widget, window);
            if (!background.isValid()) continue;
            // A palette colour may be translucent. Blending it with the sampled background gives
            // the colour the eye sees, which the luminance formula needs because it ignores alpha.
            const QColor text = blend(text_colour(widget, shown.placeholder), background);
            // Larger text is held to a lower ratio: a font of 13 pt is about 17.3 px and needs
            // 4.5, while one of 14 pt is about 18.7 px and needs 3.0.
            const double needed = pixel_size(widget->font()) >= 18.0 ? 3.0 : 4.5;
            const double found = contrast_ratio(text, background);
            // The small tolerance keeps a colour pair that sits exactly on the limit from failing
            // through floating-point rounding.
            if (found + 1e-6 < needed) {
                findings << QStringLiteral("%1%2: text %3 on %4 has contrast %5, needs %6")
                                .arg(describe_widget(widget),
                                     shown.placeholder ? QStringLiteral(" (placeholder)") : QString())
                                .arg(text.name(), background.name())
                                .arg(found, 0, 'f', 2)
                                .arg(needed, 0, 'f', 1);
            }
        }
    }
    return findings;
}

namespace {

// The highest contrast any pixel of `area` has against `against`.
double strongest_contrast(const QImage& picture, const QRect& area, const QColor& against) {
    // 1.0 is the lowest possible ratio, so an area outside the picture reads as no contrast at
    // all. Every pixel is read, because sampling in steps could miss a border one pixel wide.
    double strongest = 1.0;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            strongest = std::max(strongest, contrast_ratio(QColor::fromRgb(picture.pixel(x, y)), against));
    }
    return strongest;
}

}  // namespace

// Judges each enabled check box by its painted pixels: the indicator must stand out from its
// surroundings, and a ticked one must also show a tick on its fill.
QStringList check_box_findings(QWidget* window) {
    // The contrast a control's edge needs against what surrounds it.
    constexpr double CONTROL_CONTRAST = 3.0;
    QStringList findings;
    const QImage shot = window->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const QImage picture = ratio == 1.0 ? shot : shot.scaled(shot.size() / ratio);
    for (QWidget* widget : visible_widgets(window)) {
        auto* box = qobject_cast<QCheckBox*>(widget);
        if (!box || !box->isEnabled()) continue;
        QStyleOptionButton option;
        option.initFrom(box);
        // Only the style knows where it draws the indicator, so the rectangle is asked for with
        // the box's current state. It is in the box's own coordinates and is mapped to the window
        // below.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        // A box scrolled out of sight, or only partly in it, is judged where it shows whole.
        if (box->visibleRegion().intersected(indicator) != QRegion(indicator)) continue;
        const QRect in_window(box->mapTo(window, indicator.topLeft()), indicator.size());
        if (!picture.rect().contains(in_window)) continue;
        const QColor around = background_under(picture, widget, window);
        if (!around.isValid() || in_window.width() < 6) continue;
        // The whole indicator is searched and not just its outline, so a box that stands out by
        // its fill alone passes too.
        const double edge = strongest_contrast(picture, in_window, around);
        if (edge + 1e-6 < CONTROL_CONTRAST) {
            findings << QStringLiteral("%1: its box has contrast %2 against %3, needs %4")
                            .arg(describe_widget(widget))
                            .arg(edge, 0, 'f', 2)
                            .arg(around.name())
                            .arg(CONTROL_CONTRAST, 0, 'f', 1);
        }
        if (!box->isChecked()) continue;
        const QRect inner = in_window.adjusted(3, 3, -3, -3);
        // Inside the edge, clear of the rounded corner and of the tick.
        const QColor fill =
            QColor::fromRgb(picture.pixel(in_window.left() + 2, in_window.top() + in_window.height() / 4));
        const double tick = strongest_contrast(picture, inner, fill);
        if (tick + 1e-6 < CONTROL_CONTRAST) {
            findings << QStringLiteral("%1 is ticked but its box shows no tick on its fill %2 (contrast %3)")
                            .arg(describe_widget(widget), fill.name())
                            .arg(tick, 0, 'f', 2);
        }
    }
    return findings;
}

namespace {

// The widgets a layout places, through the layouts nested in it; a stack shows one at a time.
void laid_out_widgets(QLayout* layout, QList<QWidget*>& widgets) {
    // The pages of a stack share one rectangle and would all seem to overlap. The layout inside a
    // visible page is still checked when that page is visited as a parent.
    if (qobject_cast<QStackedLayout*>(layout)) return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // A spacer has neither a widget nor a layout and falls through both branches.
        if (QWidget* widget = item->widget())
            widgets.append(widget);
        else if (QLayout* inner = item->layout())
            laid_out_widgets(inner, widgets);
    }
}

QString box_text(const QRect& box) {
    return QStringLiteral("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height());
}

// The colour most painted on a ring `gap` pixels outside `box`.
QColor colour_around(const QImage& picture, const QRect& box, int gap = 2) {
    // The gap keeps the ring off the control's smoothed edge. A box of 100x20 at 10,10 gets a ring
    // one pixel thick, 104x24 at 8,8.
    const QRect ring = box.adjusted(-gap, -gap, gap, gap);
    QHash<QRgb, int> counts;
    const auto count = [&](int x, int y) {
        if (picture.rect().contains(x, y)) ++counts[picture.pixel(x, y) | 0xff000000u];
    };
    for (int x = ring.left(); x <= ring.right(); ++x) {
        count(x, ring.top());
        count(x, ring.bottom());
    }
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
        count(ring.left(), y);
        count(ring.right(), y);
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    // When no point of the ring lies in the picture nothing was counted, and the colour is
    // invalid.
    return most < 0 ? QColor() : QColor::fromRgb(best);
}

// Gives a picture in which one pixel is one unit of widget geometry, so rectangles mapped to the
// window can be used on it directly.
QImage logical_picture(QWidget* window) {
    const QImage shot = window->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    return ratio == 1.0 ? shot : shot.scaled(shot.size() / ratio);
}

// The contrast a control's edge needs against what surrounds it.
constexpr double CONTROL_EDGE_CONTRAST = 3.0;

}  // namespace

QStringList overlap_findings(QWidget* window) {
    QStringList findings;
    // The window has a layout of its own but is not in the visible list, so it is added first.
    QList<QWidget*> parents{window};
    parents += visible_widgets(window);
    for (QWidget* parent : parents) {
        if (!parent->layout()) continue;
        QList<QWidget*> placed;
        laid_out_widgets(parent->layout(), placed);
        // A hidden widget keeps its last geometry and would seem to overlap the one shown in its
        // place.
        placed.erase(std::remove_if(placed.begin(), placed.end(),
                                    [](QWidget* widget) { return widget->isWindow() || !really_visible(widget); }),
                     placed.end());
        // Starting j after i tests each pair once and no widget against itself. The rectangles can
        // be compared directly, because widgets placed through nested layouts are still children
        // of the same parent.
        for (qsizetype i = 0; i < placed.size(); ++i) {
            for (qsizetype j = i + 1; j < placed.size(); ++j) {
                const QRect shared = placed[i]->geometry().intersected(placed[j]->geometry());
                // A pixel of slack for rounding in layouts.
                if (shared.width() <= 1 || shared.height() <= 1) continue;
                findings << QStringLiteral("%1 (%2) and %3 (%4) overlap")
                                .arg(describe_widget(placed[i]), box_text(placed[i]->geometry()),
                                     describe_widget(placed[j]), box_text(placed[j]->geometry()));
            }
        }
    }
    return findings;
}

QStringList switch_findings(QWidget* window) {
    QStringList findings;
    const QImage picture = logical_picture(window);
    for (QWidget* widget : visible_widgets(window)) {
        auto* toggle = qobject_cast<ToggleSwitch*>(widget);
        // A switch that is clipped by a scroll area or covered by another widget would show
        // foreign pixels, so only a fully visible one is judged.
        if (!toggle || !toggle->isEnabled() || toggle->visibleRegion() != QRegion(toggle->rect())) continue;
        const QRect box(toggle->mapTo(window, QPoint(0, 0)), toggle->size());
        // Makes sure that the whole ring read by colour_around lies inside the picture.
        if (!picture.rect().contains(box.adjusted(-2, -2, 2, 2))) continue;
        const QColor around = colour_around(picture, box);
        // The half of the track the thumb is away from: the track itself, and its edge.
        const int half = box.width() / 2;
        // Leaving the thumb out matters, since its own contrast would hide a track that cannot be
        // seen. For a switch 40 px wide at x 100, the part read is 100 to 117 when on and 122 to
        // 139 when off.
        const QRect track = toggle->is_checked() ? QRect(box.left(), box.top(), half - 2, box.height())
                                                 : QRect(box.left() + half + 2, box.top(), half - 2, box.height());
        const double edge = strongest_contrast(picture, track, around);
        if (edge + 1e-6 < CONTROL_EDGE_CONTRAST) {
            findings << QStringLiteral("%1 (%2): its track has contrast %3 against %4, needs %5")
                            .arg(describe_widget(widget),
                                 toggle->is_checked() ? QStringLiteral("on") : QStringLiteral("off"))
                            .arg(edge, 0, 'f', 2)
                            .arg(around.name())
                            .arg(CONTROL_EDGE_CONTRAST, 0, 'f', 1);
        }
    }
    return findings;
}

QStringList progress_track_findings(QWidget* window) {
    QStringList findings;
    const QImage picture = logical_picture(window);
    for (QWidget* widget : visible_widgets(window)) {
        auto* bar = qobject_cast<QProgressBar*>(widget);
        if (!bar || !bar->isEnabled() || bar->visibleRegion() != QRegion(bar->rect())) continue;
        const QRect box(bar->mapTo(window, QPoint(0, 0)), bar->size());
        if (!picture.rect().contains(box.adjusted(-2, -2, 2, 2)) || box.width() < 20) continue;
        const int range = bar->maximum() - bar->minimum();
        // A busy bar has equal limits and counts as empty, which also avoids a division by zero.
        // With limits 0 and 200, a value of 150 gives 0.75 and is judged, while 180 gives 0.9 and
        // is skipped.
        const double done = range > 0 ? static_cast<double>(bar->value() - bar->minimum()) / range : 0.0;
        // The far end of the track, clear of the filled part and of a centred percentage.
        if (bar->orientation() != Qt::Horizontal || done > 0.8) continue;
        // One seventh of the width is less than the fifth that stays unfilled at the 0.8 limit, so
        // the filled part cannot reach it. A bar 140 px wide is read over its last 20 px; the + 1
        // is there because right() is the last pixel inside the rectangle.
        const int end = box.width() / 7;
        const QRect track(box.right() + 1 - end, box.top(), end, box.height());
        const QColor around = colour_around(picture, box);
        const double edge = strongest_contrast(picture, track, around);
        if (edge + 1e-6 < CONTROL_EDGE_CONTRAST) {
            findings << QStringLiteral("%1: its track has contrast %2 against %3, needs %4")
                            .arg(describe_widget(widget))
                            .arg(edge, 0, 'f', 2)
                            .arg(around.name())
                            .arg(CONTROL_EDGE_CONTRAST, 0, 'f', 1);
        }
    }
    return findings;
}

// Compares each disabled field with enabled fields of the same class in the same window. Without
// such a field on show there is no reference and nothing is reported.
QStringList disabled_look_findings(QWidget* window) {
    QStringList findings;
    const QImage picture = logical_picture(window);
    const auto is_field = [](const QWidget* widget) {
        return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
               qobject_cast<const QComboBox*>(widget);
    };
    const auto look_of = [&](const QWidget* widget) {
        // palette() of a disabled widget answers from its disabled colour group, so the same role
        // gives the colour really in use in either state.
        return std::make_pair(widget->palette().color(QPalette::Text), background_under(picture, widget, window));
    };
    const QList<QWidget*> shown = visible_widgets(window);
    for (QWidget* disabled : shown) {
        if (disabled->isEnabled() || !is_field(disabled)) continue;
        // A part of a disabled control (a spin box's own field) is judged with its control.
        if (disabled->parentWidget() && !disabled->parentWidget()->isEnabled() && is_field(disabled->parentWidget()))
            continue;
        const auto look = look_of(disabled);
        for (QWidget* enabled : shown) {
            // Comparing meta-objects demands exactly the same class, because different kinds of
            // field may rightly have different looks.
            if (!enabled->isEnabled() || enabled->metaObject() != disabled->metaObject()) continue;
            // A difference in either the text or the background colour is enough to tell the two
            // apart.
            if (look_of(enabled) != look) continue;
            findings << QStringLiteral("%1 is disabled but drawn as the enabled %2: text %3 on %4")
                            .arg(describe_widget(disabled), describe_widget(enabled), look.first.name(),
                                 look.second.name());
            // The first enabled match proves the point, so a disabled field gets one finding
            // however many enabled ones look like it.
            break;
        }
    }
    return findings;
}

QStringList glyph_findings(QWidget* window) {
    QStringList findings;
    for (QWidget* widget : visible_widgets(window)) {
        QStringList texts;
        for (const ShownText& shown : shown_texts(widget)) texts << shown.text;
        // Tab titles, the entries of a closed combo box and the cells of a view are not among the
        // shown texts, so they are gathered here.
        if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
        }
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            const QModelIndex root = view->rootIndex();
            // Reads at most 200 rows directly under the view's root, which bounds the work on
            // large models; nested rows of a tree are not visited.
            for (int row = 0; row < std::min(model->rowCount(root), 200); ++row) {
                for (int column = 0; column < model->columnCount(root); ++column)
                    texts << model->data(model->index(row, column, root), Qt::DisplayRole).toString();
            }
        }
        for (const QString& text : texts) {
            const QString missing = undrawable_characters(text, widget->font());
            if (!missing.isEmpty()) {
                findings << QStringLiteral("%1: \"%2\" has characters its font %3 cannot draw: %4")
                                .arg(describe_widget(widget), short_text(text), widget->font().family(), missing);
            }
        }
    }
    return findings;
}

// Takes a snapshot of the text and background colour of each visible widget that shows text, for
// use with look_differences. Only the first text decides whether the placeholder colour applies.
QList<TextLook> text_looks(QWidget* window) {
    QList<TextLook> looks;
    const QImage shot = window->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const QImage picture = ratio == 1.0 ? shot : shot.scaled(shot.size() / ratio);
    for (QWidget* widget : visible_widgets(window)) {
        const QList<ShownText> texts = shown_texts(widget);
        if (texts.isEmpty()) continue;
        looks.append({place_in(widget, window), describe_widget(widget), text_colour(widget, texts.first().placeholder),
                      background_under(picture, widget, window)});
    }
    return looks;
}

QStringList look_differences(const QList<TextLook>& found, const QList<TextLook>& expected) {
    // The pointers refer to elements of expected, which is not modified while the table is in use.
    QHash<QString, const TextLook*> expected_at;
    for (const TextLook& look : expected) expected_at.insert(look.place, &look);
    QSet<QString> paired;
    QStringList findings;
    for (const TextLook& look : found) {
        // A place missing from the table gives a null pointer, since value() falls back to a
        // default-constructed one.
        const TextLook* wanted = expected_at.value(look.place);
        if (!wanted) {
            findings << QStringLiteral("%1 is shown where the window compared shows no text").arg(look.widget);
            continue;
        }
        paired.insert(look.place);
        if (look.text != wanted->text || look.background != wanted->background) {
            findings << QStringLiteral("%1: text %2 on %3 where the window compared has %4 on %5")
                            .arg(look.widget, colour_name(look.text), colour_name(look.background),
                                 colour_name(wanted->text), colour_name(wanted->background));
        }
    }
    // The loop above starts from the found texts and cannot notice a place that only the expected
    // list has, so the other direction is checked here.
    for (const TextLook& look : expected) {
        if (!paired.contains(look.place))
            findings << QStringLiteral("%1 is missing from the window compared").arg(look.widget);
    }
    return findings;
}

QList<TextSize> text_sizes(QWidget* window, const QStringList& exempt) {
    QList<TextSize> sizes;
    // A widget is exempt through its own class or that of any ancestor below the window. Names are
    // compared exactly, so a subclass of an exempt class has to be listed itself.
    const auto exempted = [&](const QWidget* widget) {
        for (const QWidget* up = widget; up && up != window; up = up->parentWidget()) {
            if (exempt.contains(QString::fromLatin1(up->metaObject()->className()))) return true;
        }
        return false;
    };
    for (QWidget* widget : visible_widgets(window)) {
        bool shows_text = !shown_texts(widget).isEmpty();
        if (auto* tabs = qobject_cast<QTabBar*>(widget)) shows_text = tabs->count() > 0;
        // The header test comes first because QHeaderView is itself an item view, and it has to be
        // judged by its sections and not by its rows. Empty views, headers and tab bars draw no
        // text, so their font size says nothing.
        if (auto* header = qobject_cast<QHeaderView*>(widget))
            shows_text = header->model() && header->count() > 0 && !header->isHidden();
        else if (auto* view = qobject_cast<QAbstractItemView*>(widget))
            shows_text = view->model() && view->model()->rowCount(view->rootIndex()) > 0;
        if (!shows_text || exempted(widget)) continue;
        sizes.append({place_in(widget, window), describe_widget(widget), pixel_size(widget->font())});
    }
    return sizes;
}

// Checks that fonts grow in proportion to the interface size, taking the sizes measured at base as
// reference. base must not be 0, since it is a divisor.
QStringList size_differences(const QList<TextSize>& found, int size, const QList<TextSize>& at_base, int base) {
    QHash<QString, const TextSize*> base_at;
    for (const TextSize& text : at_base) base_at.insert(text.place, &text);
    QStringList findings;
    int paired = 0;
    for (const TextSize& text : found) {
        const TextSize* before = base_at.value(text.place);
        // A text without a partner is passed over here, because the two windows may show different
        // content.
        if (!before) continue;
        ++paired;
        // A text of 11 px at base 13 should have 22 px at size 26. Its slack is 8 percent, or 1.76
        // px, so anything from 20.24 to 23.76 px passes; below an expected 12.5 px the slack stays
        // at one pixel, which leaves room for rounding to whole pixels.
        const double expected = before->pixels * size / base;
        const double slack = std::max(1.0, expected * 0.08);
        if (std::abs(text.pixels - expected) > slack) {
            findings << QStringLiteral("%1 is drawn at %2 px where the interface size %3 gives %4 px (%5 px at %6)")
                            .arg(text.widget)
                            .arg(text.pixels, 0, 'f', 1)
                            .arg(size)
                            .arg(expected, 0, 'f', 1)
                            .arg(before->pixels, 0, 'f', 1)
                            .arg(base);
        }
    }
    // Without this, two windows with no place in common would pass as if every size were right.
    if (paired == 0 && !found.isEmpty() && !at_base.isEmpty())
        findings << QStringLiteral("no text of the window pairs with one of the window compared");
    return findings;
}

}  // namespace marivelt::testing
