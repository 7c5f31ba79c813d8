#pragma once

#include "ui/widgets/elided_label.h"
#include "ui/widgets/protocol_badge.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace marivelt {

// One tab of a ConnectionTabBar: colour bar, protocol badge, label and the small
// full-screen and close buttons. It reports clicks and drags; the bar decides.
class ConnectionTabButton : public QWidget {
    Q_OBJECT
public:
    // The widest a label is shown, in pixels at the base font size; a longer one is elided.
    static constexpr int kMaxLabelWidth = 220;
    static constexpr int MINIMUM_WIDTH = 120;

    ConnectionTabButton(const QString& tab_id, const QString& label, const QString& protocol,
                        const std::optional<QString>& color, bool show_fullscreen, QWidget* parent = nullptr);

    QString tab_id() const { return _tab_id; }
    QString label_text() const { return _label_text; }
    QString protocol() const { return _protocol; }
    std::optional<QString> color() const { return _color; }
    bool is_active() const { return _active; }
    bool is_hovered() const { return _hovered; }
    void set_active(bool active);
    void set_label(const QString& label);
    // The host's colour as a bar before the badge; none or an empty one: no bar.
    void set_color(const std::optional<QString>& color);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    ElidedLabel* label_widget() const { return _label; }
    ProtocolBadge* badge() const { return _badge; }
    QWidget* color_bar() const { return _color_bar; }
    QPushButton* close_button() const { return _close_button; }
    QPushButton* fullscreen_button() const { return _fullscreen_button; }

Q_SIGNALS:
    void clicked(const QString& tab_id);
    void close_requested(const QString& tab_id);
    void fullscreen_clicked(const QString& tab_id);
    // Delivered directly: the receiver runs the drag before the press is forgotten.
    void drag_requested(const QString& tab_id, const QPoint& hot_spot);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void apply_look();
    void show_label();
    void set_small_buttons_visible(bool visible);

    QString _tab_id;
    QString _label_text;
    QString _protocol;
    std::optional<QString> _color;
    bool _active = false;
    bool _hovered = false;
    std::optional<QPoint> _press_point;
    bool _dragging = false;

    QWidget* _color_bar = nullptr;
    ProtocolBadge* _badge = nullptr;
    ElidedLabel* _label = nullptr;
    QPushButton* _fullscreen_button = nullptr;
    QPushButton* _close_button = nullptr;
};

}  // namespace marivelt
