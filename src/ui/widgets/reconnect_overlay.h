#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QKeyEvent;

class QEvent;
class QPainter;
class QPushButton;
class QWidget;

namespace marivelt {

// The status a session view shows over its content (connecting, failed, ended) and the Reconnect
// button below it. The button takes the keyboard focus, by Tab from the view or by a click, and
// presses on Enter as on Space, so that a dead session reconnects from the keyboard alone.
class ReconnectOverlay : public QObject {
    Q_OBJECT
public:
    struct Look {
        // The message is drawn in this font's family, at 14 pt.
        QFont font;
        QColor box{30, 30, 46, 200};
        // The button sits at least this far below the view's middle, and always below the box.
        int button_below_middle = 0;
    };

    // The button is made on first use, as a child of `host`.
    ReconnectOverlay(QWidget& host, Look look);

    // Return or keypad Enter with no modifier: the key that presses an offered Reconnect.
    static bool is_plain_enter(const QKeyEvent& key);

    // An empty `color` draws the message in the theme's secondary text colour.
    void show(const QString& text, const QString& color, bool show_reconnect);
    // Hides message and button; true when a message was shown.
    bool clear();
    // The view's own font changed: the message follows its family.
    void set_font(const QFont& font);
    // Puts the button below the message, for the host's current size.
    void place();
    void paint(QPainter& painter) const;

    std::optional<QString> text() const { return _text; }
    // True while a message with any text is shown.
    bool has_message() const { return _text && !_text->isEmpty(); }
    QPushButton* reconnect_button() const { return _button; }
    // The button while it is offered (the session failed or ended); null otherwise.
    QPushButton* offered_button() const;

    // The message as drawn: one line when it fits the host, else wrapped at words (or inside a word
    // too long for a line) so that no part is cut off at the edges.
    QStringList lines() const;

Q_SIGNALS:
    void reconnect_requested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFont message_font() const;
    void make_button();
    void hide_button();

    QWidget& _host;
    Look _look;
    std::optional<QString> _text;
    QString _color;  // empty: the theme's, as it is when painted
    QPushButton* _button = nullptr;
};

}  // namespace marivelt
