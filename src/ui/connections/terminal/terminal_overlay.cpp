/*
 * Draws a message in a centred box over the host widget and keeps an optional button beneath it.
 * Showing a message stores its text and colour and makes the button when first asked for; the box
 * and the button's place are then worked out from the same font, wrapped lines and host size, so
 * they line up. An empty text means that nothing is painted and the button is not moved.
 */
#include "ui/connections/terminal/terminal_overlay.h"

#include "ui/widgets/overlay_message.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace marivelt {

namespace {

constexpr qreal BOX_PADDING_X = 24;
constexpr qreal BOX_PADDING_Y = 12;

}  // namespace

TerminalOverlay::TerminalOverlay(QWidget& host, std::function<void()> reconnect)
    : _host(host), _reconnect(std::move(reconnect)) {}

QFont TerminalOverlay::message_font(const QFont& font) {
    QFont overlay_font = font;
    // Only the size is replaced, so the message does not grow or shrink with the size of the
    // terminal's font.
    overlay_font.setPointSize(14);
    return overlay_font;
}

void TerminalOverlay::show(const QString& text, const QString& color, bool show_reconnect, const QFont& font) {
    _text = text;
    _color = QColor(color.isEmpty() ? QStringLiteral("#a6adc8") : color);
    if (show_reconnect) {
        if (!_reconnect_button) {
            _reconnect_button = new QPushButton(QStringLiteral("Reconnect"), &_host);
            _reconnect_button->setCursor(Qt::PointingHandCursor);
            // Reached by Tab from the terminal, so a dead session reconnects from the keyboard alone.
            _reconnect_button->setFocusPolicy(Qt::TabFocus);
            OverlayMessage::style_reconnect_button(*_reconnect_button);
            QObject::connect(_reconnect_button, &QPushButton::clicked, &_host, [this] { _reconnect(); });
        }
        // The order matters: place centres by the button's width, so it is sized first, and place
        // returns early for a hidden button, so it is shown first.
        _reconnect_button->adjustSize();
        _reconnect_button->show();
        place(font);
        _reconnect_button->raise();
    } else if (_reconnect_button) {
        _reconnect_button->hide();
    }
}

bool TerminalOverlay::clear() {
    // Read before the text is cleared, since the result tells whether a message was there.
    const bool had_text = !_text.isEmpty();
    _text.clear();
    if (_reconnect_button) _reconnect_button->hide();
    return had_text;
}

QStringList TerminalOverlay::lines(const QFont& font) const {
    return OverlayMessage::lines(_text, message_font(font), _host.width());
}

qreal TerminalOverlay::text_height(const QFont& font, int count) {
    const QFontMetricsF metrics(message_font(font));
    // The first line counts its glyph height and each further one a full line spacing: with height
    // 20 and spacing 22, three lines take 20 + 2 * 22 = 64.
    return metrics.height() + std::max(0, count - 1) * metrics.lineSpacing();
}

void TerminalOverlay::place(const QFont& font) {
    // The button's own hidden state, not isVisible(): that is false too while an ancestor is hidden, and
    // the place must be right when the widget shows.
    if (!_reconnect_button || _reconnect_button->isHidden() || _text.isEmpty()) return;
    const qreal h = text_height(font, int(lines(font).size()));
    const int height = _host.height();
    // The lower edge of the box drawn by paint; the 12 must equal BOX_PADDING_Y. With a host
    // height of 400 and a text height of 20, this is 210 + 12 = 222.
    const qreal overlay_bottom = (height + h) / 2 + 12;
    const int x = int((_host.width() - _reconnect_button->width()) / 2.0);
    // Normally 14 pixels below the box, but kept 8 above the host's lower edge, even if it then
    // covers part of the box. A button 30 high in a host 60 high goes to at most y = 22, and a
    // still lower host gives 0.
    const int y = std::min(int(overlay_bottom + 14), std::max(0, height - _reconnect_button->height() - 8));
    _reconnect_button->move(x, y);
}

void TerminalOverlay::paint(QPainter& painter, const QFont& font) const {
    if (_text.isEmpty()) return;
    const QFont overlay_font = message_font(font);
    const QFontMetricsF metrics(overlay_font);
    const QStringList shown = lines(font);
    qreal widest = 0;
    for (const QString& line : shown) widest = std::max(widest, metrics.horizontalAdvance(line));
    const qreal w = widest + 2 * BOX_PADDING_X;
    const qreal h = text_height(font, int(shown.size())) + 2 * BOX_PADDING_Y;
    const QRectF box((_host.width() - w) / 2, (_host.height() - h) / 2, w, h);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 30, 46, 200));
    painter.drawRoundedRect(box, 8, 8);
    painter.setFont(overlay_font);
    painter.setPen(_color);
    if (shown.size() == 1) {
        painter.drawText(_host.rect(), Qt::AlignCenter, shown.first());
        return;
    }
    // Lines advance by the same spacing that text_height counts, so they fill the box exactly;
    // each is centred on its own across the host's full width.
    qreal top = box.top() + BOX_PADDING_Y;
    for (const QString& line : shown) {
        painter.drawText(QRectF(0, top, _host.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, line);
        top += metrics.lineSpacing();
    }
}

}  // namespace marivelt
