#pragma once

class QFont;
class QPainter;
class QScrollBar;
class QWidget;

namespace marivelt {

namespace terminal {
class ViewWindow;
}

// The scroll bar of a terminal's view onto its history, the wheel's steps and the pill telling how far
// back the view is.
class TerminalScrollback {
public:
    static constexpr int WIDTH = 12;

    // The bar is a child of `host`, along its right edge; moving it scrolls `view` and repaints `host`.
    TerminalScrollback(QWidget& host, terminal::ViewWindow& view, int scroll_speed);

    QScrollBar* bar() const { return _bar; }
    // Puts the bar along the host's right edge, for its current size.
    void place();
    // Brings the bar in step with the view (clamped first) for a grid of `rows`.
    void sync(int rows);
    // Whole wheel steps a turn of `angle_delta` completes; touchpads' small deltas add up to steps.
    int wheel_steps(int angle_delta);
    int scroll_speed() const { return _scroll_speed; }
    void paint_pill(QPainter& painter, const QFont& font) const;

private:
    QWidget& _host;
    terminal::ViewWindow& _view;
    QScrollBar* _bar;
    int _scroll_speed;
    int _wheel_remainder = 0;
};

}  // namespace marivelt
