#pragma once

#include <QWidget>

class QPropertyAnimation;

namespace marivelt {

// An animated on/off switch, painted with the palette's colours at every paint. It takes the
// keyboard focus (Tab or a click) and Space flips it; a ring shows the focus only when it came
// from the keyboard, so the mouse sees the plain look.
class ToggleSwitch : public QWidget {
    Q_OBJECT
    Q_PROPERTY(float thumb_position READ thumb_position WRITE set_thumb_position)

public:
    static constexpr float THUMB_OFF = 4.0f;
    static constexpr float THUMB_ON = 20.0f;

    explicit ToggleSwitch(bool checked = false, QWidget* parent = nullptr);

    bool is_checked() const { return _checked; }
    void set_checked(bool checked, bool animate = true);

    float thumb_position() const { return _thumb_position; }
    void set_thumb_position(float position);

Q_SIGNALS:
    void toggled(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool _checked = false;
    float _thumb_position = THUMB_OFF;
    bool _keyboard_focus = false;
    QPropertyAnimation* _animation = nullptr;
};

}  // namespace marivelt
