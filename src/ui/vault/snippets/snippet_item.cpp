/*
 * Lays out and draws one snippet row by hand, from left to right: background, handle, colour
 * strip, then two text lines. The static helpers turn the snippet into display text and colour,
 * and paint() measures and places the results. Nothing about a snippet is kept between calls; only
 * the four base fonts are, and each paint scales them anew.
 */
#include "ui/vault/snippets/snippet_item.h"

#include "base/constants.h"
#include "core/models/snippet.h"
#include "ui/themes/interface_font.h"
#include "ui/widgets/text_width.h"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>

namespace marivelt {

namespace {

const QString NO_COLOR = QStringLiteral("#6c757d");

QFont sized(int pixels, int weight) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont monospace(int pixels) {
    QFont font(QStringLiteral("JetBrains Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

SnippetItem::SnippetItem()
    : _handle_font(sized(18, 400)),
      _name_font(sized(13, 700)),
      _tag_font(sized(10, 500)),
      _preview_font(monospace(11)) {}

QString SnippetItem::preview(const QString& script) {
    if (script.isEmpty()) return QStringLiteral("—");
    // Cut before the replacement, so a long script costs no more than its first 80 characters.
    QString text = script.left(PREVIEW_LENGTH);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QStringList SnippetItem::pill_texts(const QStringList& tags) {
    QStringList pills = tags.mid(0, MAX_TAGS);
    // Five tags give three pills and "+2"; three tags give no extra pill.
    if (tags.size() > MAX_TAGS) pills << QStringLiteral("+%1").arg(tags.size() - MAX_TAGS);
    return pills;
}

QString SnippetItem::strip_color(const Snippet& snippet) {
    // A label that QColor cannot parse is treated like a missing one, so the strip is always
    // visible.
    if (snippet.color_label && QColor(*snippet.color_label).isValid()) return *snippet.color_label;
    return NO_COLOR;
}

void SnippetItem::paint(QPainter& painter, const QRect& rect, const Snippet& snippet, State state) const {
    // Pairs with the restore at the end, which also undoes the clip set for the preview.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (state.drop_target || state.hovered) {
        painter.setPen(Qt::NoPen);
        // The drop tint wins when a row is both target and hovered.
        painter.setBrush(state.drop_target ? QColor(124, 58, 237, 38) : QColor(Colors::BG_SURFACE));
        painter.drawRoundedRect(QRectF(rect), 6, 6);
    }

    const QFont handle_font = InterfaceFont::scaled(_handle_font);
    const QFont name_font = InterfaceFont::scaled(_name_font);
    const QFont tag_font = InterfaceFont::scaled(_tag_font);
    const QFont preview_font = InterfaceFont::scaled(_preview_font);
    const QRect inner = rect.adjusted(8, 8, -12, -8);
    int x = inner.left();
    painter.setFont(handle_font);
    painter.setPen(QColor(Colors::TEXT_MUTED));
    painter.drawText(QRect(x, inner.top(), 16, inner.height()), Qt::AlignCenter, QStringLiteral("≡"));
    x += 16 + 8;

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(strip_color(snippet)));
    painter.drawRoundedRect(QRectF(x, rect.top() + (rect.height() - 40) / 2.0, 4, 40), 2, 2);
    x += 4 + 12;

    // QRect::right() is the last pixel inside, hence the + 1. In a row 300 wide starting at 0,
    // inner ends at 287 and x is 48, which leaves 240. A very narrow row gives 0, not a negative
    // width.
    const int width = std::max(0, inner.right() - x + 1);
    // Two equal lines with 6 pixels between them: a row of 76 has an inner height of 60, so each
    // line gets 27.
    const int line_height = (inner.height() - 6) / 2;
    const QRect line1(x, inner.top(), width, line_height);
    const QRect line2(x, inner.top() + line_height + 6, width, line_height);

    // Line 1: the name, then the pills in what is left of the line.
    const QStringList pills = pill_texts(snippet.tags.value_or(QStringList()));
    // Each text is measured once: shaping is most of what a row costs to paint.
    std::vector<int> pill_widths;
    pill_widths.reserve(static_cast<size_t>(pills.size()));
    int pills_width = 0;
    for (const QString& pill : pills) {
        // The 16 is the pill's padding, 8 on each side; the 6 below is the gap before it.
        pill_widths.push_back(text_width(tag_font, pill) + 16);
        pills_width += 6 + pill_widths.back();
    }
    const QString name = snippet.name.isEmpty() ? QStringLiteral("Unnamed") : snippet.name;
    // The name gets what the pills leave, but at least half the line. With a width of 240, pills
    // of 80 leave it 160, while pills of 150 would leave 90 and it gets 120.
    const int name_space = std::max(width - pills_width, width / 2);
    QString shown_name = name;
    int name_width = text_width(name_font, name);
    if (name_width > name_space) {
        shown_name = QFontMetricsF(name_font).elidedText(name, Qt::ElideRight, name_space);
        // Measured again because the elided text is usually narrower than its space, and the first
        // pill starts right after it.
        name_width = std::min(text_width(name_font, shown_name), name_space);
    }
    painter.setFont(name_font);
    painter.setPen(QColor(Colors::TEXT_PRIMARY));
    painter.drawText(QRect(line1.left(), line1.top(), name_width + 2, line1.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown_name);
    int pill_x = line1.left() + name_width;
    painter.setFont(tag_font);
    for (int i = 0; i < pills.size(); ++i) {
        const int pill_width = pill_widths[static_cast<size_t>(i)];
        pill_x += 6;
        // The first pill that does not fit ends the row, later ones included. With a name of 120
        // in 240 and two pills of 60, the first ends at 186 and the second would end at 252, so it
        // is left out.
        if (pill_x + pill_width > line1.right() + 1) break;
        // The half-pixel offset puts the one-pixel border on whole pixels, which keeps it sharp
        // with antialiasing.
        const QRectF pill(pill_x + 0.5, line1.center().y() - 8.5, pill_width - 1, 17);
        painter.setPen(QPen(QColor(Colors::BORDER), 1));
        painter.setBrush(QColor(Colors::BG_SURFACE));
        painter.drawRoundedRect(pill, 8, 8);
        painter.setPen(QColor(Colors::TEXT_SECONDARY));
        painter.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, pills.at(i));
        pill_x += pill_width;
    }

    // Line 2: the script preview.
    painter.setFont(preview_font);
    painter.setPen(QColor(Colors::TEXT_MUTED));
    // Clipped rather than elided: one shaping of the preview instead of two.
    painter.setClipRect(line2, Qt::IntersectClip);
    painter.drawText(line2, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, preview(snippet.script));
    painter.restore();
}

}  // namespace marivelt
