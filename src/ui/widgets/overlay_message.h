#pragma once

#include <QRectF>
#include <QStringList>

class QColor;
class QFont;
class QPainter;
class QPushButton;
class QSize;

namespace marivelt {

// The status text a remote-desktop view draws over its picture (connecting, failed, ended) in a
// rounded box: one line when it fits, else wrapped at words (or inside a word too long for a line)
// so that no part is cut off at the view's edges.
class OverlayMessage {
public:
    // The lines as drawn in a view `width` pixels wide.
    static QStringList lines(const QString& text, const QFont& font, int width);
    // One paragraph broken into lines no wider than `width` in `font`: at words, or inside a word
    // too long for a line.
    static QStringList wrapped_paragraph(const QString& paragraph, const QFont& font, qreal width);
    // The box around those lines, centred in `area`.
    static QRectF box(const QStringList& lines, const QFont& font, const QSize& area);
    static void paint(QPainter& painter, const QString& text, const QFont& font, const QSize& area,
                      const QColor& text_color, const QColor& box_color);
    // The Reconnect button under the text wears the application's primary action look (the
    // palette's accent under its readable text, from the theme's style sheet), so it matches
    // every other action and follows a theme change; only its size is its own.
    static void style_reconnect_button(QPushButton& button);
};

}  // namespace marivelt
