/*
 * Paints one host row: background, grip, protocol tile, then two text lines beside the tile. A
 * running x moves past each piece from the left, while the tags are laid out from the right edge,
 * so the address gets its width last. Invalid protocol or tag colours fall back to theme colours.
 * The painter's state is saved first and restored at the end, as the caller goes on using it.
 */
#include "ui/vault/hosts/host_list_item.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/vault/hosts/host_list_model.h"
#include "ui/vault/hosts/host_protocols.h"
#include "ui/widgets/text_width.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace marivelt {

namespace {

QFont sized(int pixels, int weight, qreal spacing = 0) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    if (spacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

}  // namespace

HostListItem::HostListItem()
    : _grip_font(sized(16, 400)),
      _tile_font(sized(10, 800)),
      _label_font(sized(13, 700)),
      _address_font(sized(11, 400)),
      _tag_font(sized(10, 600, 0.3)) {}

void HostListItem::paint(QPainter& painter, const QRect& rect, const HostRow& host, const HostListModel& model,
                         State state) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Half a pixel inwards puts a one pixel pen on pixel centres; on whole coordinates
    // antialiasing would smear the line over two pixels.
    const QRectF frame = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (state.drop_target) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(124, 58, 237, 38));
        painter.drawRoundedRect(frame, 6, 6);
    } else if (state.hovered) {
        painter.setPen(QPen(QColor(Colors::BORDER), 1));
        painter.setBrush(QColor(Colors::BG_SURFACE));
        painter.drawRoundedRect(frame, 8, 8);
    }

    // The same scaled copies measure and draw the text; measuring with an unscaled member could
    // elide at the wrong width.
    const QFont grip_font = InterfaceFont::scaled(_grip_font);
    const QFont tile_font = InterfaceFont::scaled(_tile_font);
    const QFont label_font = InterfaceFont::scaled(_label_font);
    const QFont address_font = InterfaceFont::scaled(_address_font);
    const QFont tag_font = InterfaceFont::scaled(_tag_font);
    const QRect inner = rect.adjusted(10, 10, -12, -10);
    int x = inner.left();

    painter.setFont(grip_font);
    painter.setPen(QColor(Colors::TEXT_MUTED));
    painter.drawText(QRect(x, inner.top(), 14, inner.height()), Qt::AlignCenter, QStringLiteral("≡"));
    x += 14 + 10;

    const QRect tile(x, rect.top() + (rect.height() - 40) / 2, 40, 40);
    painter.setPen(QPen(QColor(Colors::BORDER), 1));
    painter.setBrush(QColor(Colors::BG_DARKER));
    painter.drawRoundedRect(QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QColor tile_color = protocol_color(host.protocol);
    painter.setFont(tile_font);
    painter.setPen(tile_color.isValid() ? tile_color : QColor(Colors::TEXT_MUTED));
    painter.drawText(tile, Qt::AlignCenter,
                     QFontMetrics(tile_font).elidedText(host.protocol.toUpper(), Qt::ElideRight, 38));
    x += 40 + 10;

    // QRect::right() is the last pixel inside, hence the + 1. For a row 300 by 76 at the origin,
    // inner ends at 287 and x is 84, so text_room is 204 and each line is (56 - 6) / 2 = 25 high.
    const int text_room = inner.right() - x + 1;
    const int line_height = (inner.height() - 6) / 2;
    const QRect line1(x, inner.top(), text_room, line_height);
    const QRect line2(x, inner.top() + line_height + 6, text_room, line_height);

    // Line 1: label and connection dot.
    const QRect dot(line1.right() - 9, line1.center().y() - 4, 10, 10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(state.connected ? Colors::CONNECTED : Colors::DISCONNECTED));
    painter.drawEllipse(dot);
    const QString label = host.label.isEmpty() ? QStringLiteral("Unnamed") : host.label;
    painter.setFont(label_font);
    painter.setPen(QColor(Colors::TEXT_PRIMARY));
    // Keeps 18 pixels free at the right: 10 for the dot and 8 between it and the label.
    const QRect label_rect = line1.adjusted(0, 0, -18, 0);
    painter.drawText(label_rect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(label_font).elidedText(label, Qt::ElideRight, label_rect.width()));

    // Line 2: tag pills from the right, then the address in what is left.
    int right = line2.right();
    // The limit counts ids before the lookup, so an unknown id among the first four still uses up
    // a place.
    const int shown = std::min<int>(static_cast<int>(host.tag_ids.size()), MAX_TAGS);
    std::vector<std::pair<QRect, const TagLook*>> pills;
    for (int i = 0; i < shown; ++i) {
        const TagLook* look = model.tag(host.tag_ids[i]);
        if (!look) continue;
        // Left padding, dot, gap, text and right padding: a name 30 wide gives a pill 57 wide. Its
        // left edge is set later, by moveRight.
        const int width = 8 + 6 + 5 + text_width(tag_font, look->name) + 8;
        pills.emplace_back(QRect(0, line2.center().y() - 10, width, 20), look);
    }
    // Going backwards puts the last tag at the right edge and keeps the tags in order from left to
    // right. With line2 ending at 287 and pills 57 and 40 wide, the second ends at 287, the first
    // at 241, and right stops at 178, leaving the address 178 - 84 = 94 pixels.
    for (auto it = pills.rbegin(); it != pills.rend(); ++it) {
        it->first.moveRight(right);
        right -= it->first.width() + 6;
    }
    painter.setFont(tag_font);
    for (const auto& [pill, look] : pills) {
        if (pill.left() < x) break;
        const QColor color = look->color;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(color.isValid() ? QPen(color, 1) : QPen(QColor(Colors::BORDER), 1));
        painter.drawRoundedRect(QRectF(pill).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        if (color.isValid()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QRect(pill.left() + 8, pill.center().y() - 2, 6, 6));
        }
        painter.setPen(color.isValid() ? color : QColor(Colors::TEXT_SECONDARY));
        painter.drawText(pill.adjusted(8 + 6 + 5, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, look->name);
    }
    const QString address = host.address.isEmpty() ? QStringLiteral("—") : host.address;
    painter.setFont(address_font);
    painter.setPen(QColor(Colors::TEXT_MUTED));
    const QRect address_rect(x, line2.top(), std::max(0, right - x), line2.height());
    painter.drawText(address_rect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(address_font).elidedText(address, Qt::ElideRight, address_rect.width()));
    painter.restore();
}

}  // namespace marivelt
