#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QTimer;

namespace marivelt {

class ToastNotification;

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

    // Top-left corner of a toast of toast_size under a parent whose global geometry is parent_rect,
    // raised by `below`: the height the toasts still shown beneath it take.
    static QPoint toast_position(const QRect& parent_rect, const QSize& toast_size, int below = 0);
    // The widest a toast may be under a parent this wide.
    static int max_toast_width(int parent_width);

    static constexpr int kBottomMargin = 20;
    static constexpr int kSideMargin = 20;
    static constexpr int kSpacing = 8;

private:
    ToastManager() = default;
    // Stacks the toasts still shown from the bottom up, the oldest lowest, so none covers another.
    void stack();

    QPointer<QWidget> _parent;
    QList<QPointer<ToastNotification>> _shown;
};

// One transient message: a frameless tool window that closes itself after its duration
// or when pressed.
class ToastNotification : public QWidget {
    Q_OBJECT

public:
    // A message wider than max_width (0: no bound) wraps onto further lines within it.
    ToastNotification(const QString& message, const QString& toast_type, int duration_ms,
                      std::function<void()> on_click = {}, QWidget* parent = nullptr, int max_width = 0);

    // The border colour of a type word: "info", "success", "warning" or "error".
    static QString border_color(const QString& toast_type);

    QString message() const;
    QString toast_type() const { return _toast_type; }
    int duration_ms() const;
    bool is_dismissed() const { return _dismissed; }

Q_SIGNALS:
    // It has closed, by its timer or a press.
    void dismissed();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void dismiss();

    QString _message;
    QString _toast_type;
    QLabel* _label = nullptr;
    QTimer* _timer = nullptr;
    std::function<void()> _on_click;
    bool _dismissed = false;
};

}  // namespace marivelt
