#pragma once

#include <QFrame>
#include <QMetaObject>

class QPropertyAnimation;
class QVBoxLayout;

namespace marivelt {

// Side panel that opens and shuts by animating its width. Its owner places it, to the
// right of the content it slides over.
class SlidePanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(int panelWidth READ panel_width WRITE set_panel_width)

public:
    explicit SlidePanel(QWidget* parent, int width = 400);

    void set_content(QWidget* widget);
    void open();
    void close();
    void toggle();
    bool is_open() const { return _open; }

    int panel_width() const { return maximumWidth(); }
    void set_panel_width(int width);
    // The width it opens to: its own or its content's minimum, whichever is wider, or on a narrow
    // window what the parent's other content leaves (the panel's content scrolls).
    int target_width() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int _width;
    bool _open = false;
    QVBoxLayout* _layout = nullptr;
    QPropertyAnimation* _animation = nullptr;
    QMetaObject::Connection _pending_hide;
};

}  // namespace marivelt
