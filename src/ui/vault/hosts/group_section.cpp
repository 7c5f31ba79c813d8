/*
 * Paints the header row and the empty line of a group section. The fonts are kept at their base
 * size and scaled at each paint, so nothing has to be rebuilt when the scale changes. paint_header
 * draws the colour bar itself, while paint_empty gets no group and leaves the bar to its caller.
 */
#include "ui/vault/hosts/group_section.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/vault/hosts/host_list_model.h"

#include <QFontMetrics>
#include <QPainter>

namespace marivelt {

GroupSection::GroupSection() {
    _header_font.setPixelSize(12);
    _header_font.setWeight(QFont::DemiBold);
    _menu_font.setPixelSize(16);
    _menu_font.setBold(true);
    _empty_font.setPixelSize(11);
    _empty_font.setItalic(true);
}

QString GroupSection::header_text(const QString& name, bool collapsed, int count) {
    return QStringLiteral("  %1  %2  (%3)").arg(collapsed ? QStringLiteral("▸") : QStringLiteral("▾"), name).arg(count);
}

QRect GroupSection::menu_button_rect(const QRect& header) {
    // QRect::right() is the last pixel inside, hence the + 1. A header at 0, 0 of 300 x 36 gives x
    // = 299 - 28 + 1 = 272 and y = 17 - 14 + 1 = 4, leaving 4 pixels above and below.
    return QRect(header.right() - MENU_BUTTON_SIZE + 1, header.center().y() - MENU_BUTTON_SIZE / 2 + 1,
                 MENU_BUTTON_SIZE, MENU_BUTTON_SIZE);
}

void GroupSection::paint_color_bar(QPainter& painter, const QRect& row, const HostListGroup& group) {
    if (!group.color.isValid()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(group.color);
    painter.drawRoundedRect(QRectF(row.left(), row.top(), 3, row.height()), 1, 1);
    painter.restore();
}

void GroupSection::paint_header(QPainter& painter, const QRect& rect, const HostListGroup& group, bool collapsed,
                                bool hovered, bool drop_target) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect button_rect = menu_button_rect(rect);
    // Ends 4 pixels before the button, so the highlight does not run under it.
    const QRect text_rect = rect.adjusted(0, 2, -MENU_BUTTON_SIZE - 4, -2);
    if (drop_target || hovered) {
        painter.setPen(Qt::NoPen);
        // A drop target's tint wins over the hover colour.
        painter.setBrush(drop_target ? QColor(124, 58, 237, 38) : QColor(Colors::BG_SURFACE));
        painter.drawRoundedRect(QRectF(text_rect), 4, 4);
    }
    const QFont header_font = InterfaceFont::scaled(_header_font);
    painter.setFont(header_font);
    painter.setPen(QColor(drop_target || hovered ? Colors::TEXT_PRIMARY : Colors::TEXT_SECONDARY));
    const QRect label = text_rect.adjusted(12, 0, -12, 0);
    const QString text = header_text(group.name, collapsed, static_cast<int>(group.hosts.size()));
    // Measured with the same scaled font that paints it. Cutting the middle keeps the arrow and
    // the count visible.
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(header_font).elidedText(text, Qt::ElideMiddle, label.width()));
    painter.setFont(InterfaceFont::scaled(_menu_font));
    painter.setPen(QColor(Colors::TEXT_SECONDARY));
    painter.drawText(button_rect, Qt::AlignCenter, QStringLiteral("..."));
    painter.restore();
    // Comes last and takes the full row, so the highlight cannot cover it.
    paint_color_bar(painter, rect, group);
}

void GroupSection::paint_empty(QPainter& painter, const QRect& rect) const {
    painter.save();
    painter.setFont(InterfaceFont::scaled(_empty_font));
    painter.setPen(QColor(Colors::TEXT_MUTED));
    // One ROW_INDENT further in than the header's text.
    painter.drawText(rect.adjusted(ROW_INDENT + 12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("No hosts in this group"));
    painter.restore();
}

}  // namespace marivelt
