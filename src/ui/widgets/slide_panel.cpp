#include "ui/widgets/slide_panel.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"

#include <QEvent>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace marivelt {

SlidePanel::SlidePanel(QWidget* parent, int width) : QFrame(parent), _width(width) {
    setObjectName(QStringLiteral("SlidePanel"));
    ThemeFollower::set_style_sheet(this, [] {
        return QStringLiteral("marivelt--SlidePanel { background: %1; border-left: 1px solid %2; }")
            .arg(Colors::BG_SURFACE, Colors::BORDER);
    });
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _animation = new QPropertyAnimation(this, "panelWidth", this);
    _animation->setDuration(250);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    setFixedWidth(0);
    hide();
    if (parent) parent->installEventFilter(this);
}

int SlidePanel::target_width() const {
    // Its own width, or wider when a larger font makes the content need more.
    int wanted = _width;
    if (QLayoutItem* item = _layout->itemAt(0); item && item->widget())
        wanted = std::max(wanted, item->widget()->minimumSizeHint().width());
    const QWidget* parent = parentWidget();
    if (!parent || !parent->layout()) return wanted;
    // What the parent's other content needs beside the panel.
    const int others = parent->layout()->minimumSize().width() - minimumWidth();
    return std::clamp(parent->width() - others, 1, wanted);
}

bool SlidePanel::eventFilter(QObject* watched, QEvent* event) {
    // An open panel follows its window's width and what its neighbours need (a font size change
    // relays them out); one sliding slides to the new width.
    const bool relaid = event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest;
    if (watched == parentWidget() && relaid && _open) {
        if (_animation->state() == QAbstractAnimation::Running)
            _animation->setEndValue(target_width());
        else
            set_panel_width(target_width());
    }
    return QFrame::eventFilter(watched, event);
}

void SlidePanel::set_panel_width(int width) {
    setFixedWidth(width < 0 ? 0 : width);
}

void SlidePanel::set_content(QWidget* widget) {
    while (QLayoutItem* item = _layout->takeAt(0)) {
        if (QWidget* old = item->widget()) old->deleteLater();
        delete item;
    }
    if (widget) _layout->addWidget(widget);
}

void SlidePanel::open() {
    if (_open) return;
    _open = true;
    // A close still animating must not hide the panel once it has been reopened.
    disconnect(_pending_hide);
    show();
    _animation->stop();
    _animation->setStartValue(panel_width());
    _animation->setEndValue(target_width());
    _animation->start();
}

void SlidePanel::close() {
    if (!_open) return;
    _open = false;
    _animation->stop();
    _animation->setStartValue(panel_width());
    _animation->setEndValue(0);
    disconnect(_pending_hide);
    _pending_hide = connect(_animation, &QPropertyAnimation::finished, this, [this] {
        disconnect(_pending_hide);
        hide();
    });
    _animation->start();
}

void SlidePanel::toggle() {
    if (_open) {
        close();
    } else {
        open();
    }
}

}  // namespace marivelt
