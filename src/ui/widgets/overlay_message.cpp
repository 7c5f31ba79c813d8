/*
 * Breaks a status text into lines for a given view width, measures a centred box around them and
 * paints both. paint() takes its lines from lines() and its frame from box(), so a caller that
 * passes the same text, font and size to those two gets the geometry that is drawn. Nothing is
 * kept between calls, and the button's styling shares no data with the drawing.
 */
#include "ui/widgets/overlay_message.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPushButton>
#include <QSize>
#include <QTextLayout>

#include <algorithm>

namespace marivelt {

namespace {

constexpr qreal kOverlayPaddingX = 24;
constexpr qreal kOverlayPaddingY = 12;
constexpr qreal kOverlayEdgeMargin = 16;

}  // namespace

QStringList OverlayMessage::lines(const QString& text, const QFont& font, int width) {
    if (text.isEmpty()) return {};
    const QFontMetricsF metrics(font);
    // Padding and edge margin come off both sides: a view 400 wide leaves 400 - 2 * (24 + 16) =
    // 320. At 80 or less nothing would remain, so one average character is the floor.
    const qreal room = std::max<qreal>(width - 2 * (kOverlayPaddingX + kOverlayEdgeMargin), metrics.averageCharWidth());
    if (metrics.horizontalAdvance(text) <= room && !text.contains(QLatin1Char('\n'))) return {text};
    QStringList out;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) out << wrapped_paragraph(paragraph, font, room);
    return out;
}

QStringList OverlayMessage::wrapped_paragraph(const QString& paragraph, const QFont& font, qreal width) {
    QStringList out;
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the line's length is read: it decides where the line ends
        // and the next one starts.
        line.setLineWidth(width);
        // Trimming drops the space left at a break, which would push the centred line sideways.
        out << paragraph.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

QRectF OverlayMessage::box(const QStringList& lines, const QFont& font, const QSize& area) {
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    // One height plus a line spacing per further line, the same step paint() advances by.
    const qreal text_height = metrics.height() + std::max<qsizetype>(0, lines.size() - 1) * metrics.lineSpacing();
    const qreal w = widest + 2 * kOverlayPaddingX;
    const qreal h = text_height + 2 * kOverlayPaddingY;
    return {(area.width() - w) / 2, (area.height() - h) / 2, w, h};
}

void OverlayMessage::paint(QPainter& painter, const QString& text, const QFont& font, const QSize& area,
                           const QColor& text_color, const QColor& box_color) {
    const QStringList shown = lines(text, font, area.width());
    if (shown.isEmpty()) return;
    const QRectF frame = box(shown, font, area);
    const QFontMetricsF metrics(font);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(box_color);
    painter.drawRoundedRect(frame, 8, 8);
    painter.setFont(font);
    // The box was filled with no pen, and text needs one.
    painter.setPen(text_color);
    qreal top = frame.top() + kOverlayPaddingY;
    for (const QString& line : shown) {
        painter.drawText(QRectF(0, top, area.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, line);
        top += metrics.lineSpacing();
    }
}

void OverlayMessage::style_reconnect_button(QPushButton& button) {
    // Set before the style sheet, whose setting restyles the button, so that rules selecting on
    // cssClass see it.
    button.setProperty("cssClass", QStringLiteral("primary"));
    // No colour and no size here: this sheet outranks the theme's, whose primary rule gives the
    // colours and whose body size follows the interface font size.
    button.setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 6px; padding: 6px 20px; font-weight: 600; }"));
}

}  // namespace marivelt
