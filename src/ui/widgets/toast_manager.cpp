/*
 * Keeps the one toast manager of the process and shows each message as a ToastNotification near
 * the bottom centre of the parent set beforehand. The toast's size is needed to place it, so it is
 * created first, then moved, then shown.
 */
#include "ui/widgets/toast_manager.h"

#include "ui/widgets/toast_notification.h"

namespace marivelt {

ToastManager& ToastManager::instance() {
    static ToastManager manager;
    return manager;
}

void ToastManager::set_parent(QWidget* parent) {
    _parent = parent;
}

void ToastManager::show_toast(const QString& message, const QString& toast_type, int duration_ms,
                              std::function<void()> on_click) {
    if (!_parent) return;
    auto* toast = new ToastNotification(message, toast_type, duration_ms, std::move(on_click), _parent);
    const QRect parent_rect(_parent->mapToGlobal(QPoint(0, 0)), _parent->size());
    toast->move(toast_position(parent_rect, toast->size()));
    toast->show();
}

QPoint ToastManager::toast_position(const QRect& parent_rect, const QSize& toast_size) {
    const int x = parent_rect.center().x() - toast_size.width() / 2;
    // With the parent's bottom at 599 and a toast 40 high, y is 539.
    const int y = parent_rect.bottomLeft().y() - toast_size.height() - 20;
    return {x, y};
}

}  // namespace marivelt
