#include "ui/widgets/scroll_guard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>

namespace marivelt {

ScrollGuard* ScrollGuard::instance() {
    // Owned by the application, so it outlives every guarded widget.
    static QPointer<ScrollGuard> guard;
    if (!guard) guard = new ScrollGuard(QCoreApplication::instance());
    return guard;
}

bool ScrollGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return true;
    // A wheel event sent by hand is not propagated by the toolkit, and the box's parent
    // is usually the form inside the scroll area, not the area itself: offer it to each
    // ancestor in turn until one takes it.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        QWheelEvent forwarded(ancestor->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                              wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                              wheel->phase(), wheel->inverted(), wheel->source());
        forwarded.setTimestamp(wheel->timestamp());
        QCoreApplication::sendEvent(ancestor, &forwarded);
        if (forwarded.isAccepted() || ancestor->isWindow()) break;
    }
    return true;
}

void install_scroll_guard(const QList<QWidget*>& widgets) {
    ScrollGuard* guard = ScrollGuard::instance();
    for (QWidget* widget : widgets) {
        if (!widget) continue;
        widget->installEventFilter(guard);
        if (qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)) {
            widget->setFocusPolicy(Qt::StrongFocus);
        }
    }
}

}  // namespace marivelt
