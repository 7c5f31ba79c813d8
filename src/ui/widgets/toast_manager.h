#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace marivelt {

// The process-wide toast service: short messages at the bottom centre of the main window.
class ToastManager {
public:
    static ToastManager& instance();

    ToastManager(const ToastManager&) = delete;
    ToastManager& operator=(const ToastManager&) = delete;

    void set_parent(QWidget* parent);
    QWidget* parent() const { return _parent; }

    // Dropped silently while no parent is set. on_click runs when the toast is pressed.
    void show_toast(const QString& message, const QString& toast_type = QStringLiteral("info"), int duration_ms = 3000,
                    std::function<void()> on_click = {});

    // Top-left corner of a toast of toast_size under a parent whose global geometry is parent_rect.
    static QPoint toast_position(const QRect& parent_rect, const QSize& toast_size);

private:
    ToastManager() = default;

    QPointer<QWidget> _parent;
};

}  // namespace marivelt
