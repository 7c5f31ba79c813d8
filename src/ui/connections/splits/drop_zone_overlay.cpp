/*
 * Turns a tab dragged over the overlay into a request naming an edge zone, the tab and the target
 * panel. Accepted enter, move and drop events run update_target(), which finds the panel under the
 * pointer and stores its rectangle, id, label and nearest zone; paintEvent() draws from that
 * state. Leaving or dropping clears the state through forget() and hides the overlay. It starts
 * hidden, and its owner has to show it before it can receive a drag.
 */
#include "ui/connections/splits/drop_zone_overlay.h"

#include "base/constants.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/themes/interface_font.h"
#include "ui/widgets/text_width.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace marivelt {

namespace {

bool carries_tab(const QMimeData* mime) {
    return mime && mime->hasFormat(QString::fromLatin1(ConnectionTabBar::TAB_MIME_TYPE));
}

QColor with_alpha(const QString& color, int alpha) {
    QColor value(color);
    value.setAlpha(alpha);
    return value;
}

}  // namespace

DropZoneOverlay::DropZoneOverlay(QWidget* parent, TargetProvider target_provider)
    : QWidget(parent), _target_provider(std::move(target_provider)) {
    setAcceptDrops(true);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Qt paints no background of its own here; paintEvent() lays down the translucent shade
    // itself.
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

QString DropZoneOverlay::nearest_zone(int x, int y, int width, int height) {
    // Plain pixels, not shares of the size, so a wide panel favours top and bottom: in 400 × 100
    // the point (60, 45) gives 60, 340, 45, 55 and so "top". The order must match `names`.
    const int distances[] = {x, width - x, y, height - y};
    static const char* const names[] = {"left", "right", "top", "bottom"};
    int best = 0;
    for (int i = 1; i < 4; ++i) {
        if (distances[i] < distances[best]) best = i;
    }
    return QString::fromLatin1(names[best]);
}

// Takes a position in overlay coordinates and goes through global ones, the common ground between
// the overlay and the panels. Without a provider, a container or a panel at that point, the whole
// overlay becomes the target and the panel id is empty.
void DropZoneOverlay::update_target(const QPoint& position) {
    SplitContainer* container = _target_provider ? _target_provider() : nullptr;
    SplitPanel* panel = container ? container->panel_at_global_pos(mapToGlobal(position)) : nullptr;
    if (panel) {
        _target_rect = QRect(mapFromGlobal(panel->mapToGlobal(QPoint(0, 0))), panel->size());
        _target_panel_id = panel->panel_id();
        _target_host_label = panel->host_label();
    } else {
        _target_rect = rect();
        _target_panel_id.clear();
        _target_host_label.clear();
    }
    // nearest_zone() measures from the target's own corner: with the target at (100, 50) and the
    // pointer at (130, 90) it gets (30, 40).
    const QPoint local = position - _target_rect->topLeft();
    _zone = nearest_zone(local.x(), local.y(), _target_rect->width(), _target_rect->height());
}

void DropZoneOverlay::forget() {
    _zone.reset();
    _target_rect.reset();
    _target_panel_id.clear();
    _target_host_label.clear();
}

void DropZoneOverlay::dragEnterEvent(QDragEnterEvent* event) {
    if (!carries_tab(event->mimeData())) return event->ignore();
    event->acceptProposedAction();
    update_target(event->position().toPoint());
    update();
}

void DropZoneOverlay::dragMoveEvent(QDragMoveEvent* event) {
    if (!carries_tab(event->mimeData())) return event->ignore();
    event->acceptProposedAction();
    // Copied before update_target() overwrites them, so that a repaint follows only when the zone
    // or the panel changed, not on every pixel of movement.
    const std::optional<QString> zone = _zone;
    const QString panel_id = _target_panel_id;
    update_target(event->position().toPoint());
    if (zone != _zone || panel_id != _target_panel_id) update();
}

void DropZoneOverlay::dragLeaveEvent(QDragLeaveEvent* event) {
    forget();
    hide();
    QWidget::dragLeaveEvent(event);
}

void DropZoneOverlay::dropEvent(QDropEvent* event) {
    if (!carries_tab(event->mimeData())) return;
    event->acceptProposedAction();
    update_target(event->position().toPoint());
    // The zone and panel id are copied because forget() clears them below. The signal goes out
    // last, when the overlay is already reset and hidden.
    const QString zone = _zone.value_or(QStringLiteral("right"));
    const QString panel_id = _target_panel_id;
    const QString tab_id =
        QString::fromUtf8(event->mimeData()->data(QString::fromLatin1(ConnectionTabBar::TAB_MIME_TYPE)));
    forget();
    hide();
    Q_EMIT drop_requested(zone, tab_id, panel_id);
}

void DropZoneOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Source mode writes the colour with its alpha instead of blending it over what is there.
    // Without a target the shade is all that gets painted.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), QColor(0, 0, 0, 150));
    if (!_zone || !_target_rect) return;
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    if (SplitContainer* container = _target_provider ? _target_provider() : nullptr) {
        QPen dashed(QColor(255, 255, 255, 90), 1, Qt::DashLine);
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        for (SplitPanel* panel : container->panels()) {
            // The target panel gets a solid border further down, so only the others are outlined
            // with dashes.
            if (panel->panel_id() == _target_panel_id) continue;
            const QRect area(mapFromGlobal(panel->mapToGlobal(QPoint(0, 0))), panel->size());
            painter.drawRect(area.adjusted(2, 2, -2, -2));
        }
    }

    const QRect target = _target_rect->adjusted(3, 3, -3, -3);
    // Replaces the shade within the target: alpha 35 instead of 150 lets the panel show through
    // more clearly, and the chosen half is then overwritten with 170. Blending would add these
    // layers up.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(target, with_alpha(Colors::ACCENT, 35));
    QRect half = target;
    if (*_zone == QStringLiteral("left")) {
        half.setWidth(target.width() / 2);
    } else if (*_zone == QStringLiteral("right")) {
        // setLeft() keeps the right edge and shrinks the width. Of a target 101 pixels wide, the
        // left zone covers 50 and the right zone 51; top and bottom split an odd height the same
        // way.
        half.setLeft(target.left() + target.width() / 2);
    } else if (*_zone == QStringLiteral("top")) {
        half.setHeight(target.height() / 2);
    } else {
        half.setTop(target.top() + target.height() / 2);
    }
    painter.fillRect(half, with_alpha(Colors::ACCENT, 170));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPen border{QColor(Colors::ACCENT), 3};
    border.setJoinStyle(Qt::MiterJoin);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(target);

    if (!_target_host_label.isEmpty()) {
        QFont font = this->font();
        font.setBold(true);
        font.setPixelSize(InterfaceFont::pixels(15));
        painter.setFont(font);
        const QFontMetrics metrics(font);
        const QString text = QStringLiteral("  Splitting: %1  ").arg(_target_host_label);
        const int width = text_width(font, text) + 16;
        const int height = metrics.height() + 10;
        // The pill sits astride the target's top border, unless it would stick out of the overlay:
        // with a target top of 3 and a height of 30 it would start at -12, so it moves inside, to
        // 11.
        int top = target.top() - height / 2;
        if (top < 2) top = target.top() + 8;
        const QRect pill(target.left() + 12, top, width, height);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(QColor(Colors::ACCENT));
        painter.drawRoundedRect(pill, height / 2, height / 2);
        painter.drawText(pill, Qt::AlignCenter, text);
    }

    QString label;
    if (*_zone == QStringLiteral("left")) {
        label = QStringLiteral("\u25c0  Open on the LEFT");
    } else if (*_zone == QStringLiteral("right")) {
        label = QStringLiteral("Open on the RIGHT  \u25b6");
    } else if (*_zone == QStringLiteral("top")) {
        label = QStringLiteral("\u25b2  Open on TOP");
    } else {
        label = QStringLiteral("Open on BOTTOM  \u25bc");
    }
    QFont font = this->font();
    font.setBold(true);
    font.setPixelSize(InterfaceFont::pixels(17));
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int label_width = text_width(font, label);
    const int text_height = metrics.height();
    const QPoint centre = half.center();
    // Centred on the highlighted half, with 18 pixels of room at each side and 8 above and below:
    // a label 100 wide gets a box of 136.
    const QRect box(centre.x() - label_width / 2 - 18, centre.y() - text_height / 2 - 8, label_width + 36,
                    text_height + 16);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(QColor(0, 0, 0, 190));
    painter.drawRoundedRect(box, 10, 10);
    painter.drawText(box, Qt::AlignCenter, label);
}

}  // namespace marivelt
