#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>

class QFont;
class QPainter;
class QPushButton;
class QWidget;

namespace marivelt {

// The message a terminal shows over its text (connecting, closed, failed) and the Reconnect button below it.
class TerminalOverlay {
public:
    // `reconnect` runs when the button is clicked; the button is made on first use, as a child of `host`.
    TerminalOverlay(QWidget& host, std::function<void()> reconnect);

    // `font` is the terminal's own: the message is drawn in its family.
    void show(const QString& text, const QString& color, bool show_reconnect, const QFont& font);
    // Hides message and button; true when a message was shown.
    bool clear();
    // Puts the button below the message, for the host's current size.
    void place(const QFont& font);
    void paint(QPainter& painter, const QFont& font) const;

    QString text() const { return _text; }
    QPushButton* reconnect_button() const { return _reconnect_button; }

    // The message as drawn: one line when it fits the widget, else wrapped at words (or
    // inside a word too long for a line) so that no part is cut off at the edges.
    QStringList lines(const QFont& font) const;

private:
    static QFont message_font(const QFont& font);
    // The height of `count` lines of the message font.
    static qreal text_height(const QFont& font, int count);

    QWidget& _host;
    std::function<void()> _reconnect;
    QString _text;
    QColor _color{0xa6, 0xad, 0xc8};
    QPushButton* _reconnect_button = nullptr;
};

}  // namespace marivelt
