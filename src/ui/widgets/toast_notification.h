#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

namespace marivelt {

// One transient message: a frameless tool window that closes itself after its duration
// or when pressed.
class ToastNotification : public QWidget {
    Q_OBJECT

public:
    ToastNotification(const QString& message, const QString& toast_type, int duration_ms,
                      std::function<void()> on_click = {}, QWidget* parent = nullptr);

    // The border colour of a type word: "info", "success", "warning" or "error".
    static QString border_color(const QString& toast_type);

    QString message() const;
    QString toast_type() const { return _toast_type; }
    int duration_ms() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void dismiss();

    QString _toast_type;
    QLabel* _label = nullptr;
    QTimer* _timer = nullptr;
    std::function<void()> _on_click;
    bool _dismissed = false;
};

}  // namespace marivelt
