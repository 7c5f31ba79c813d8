#pragma once

#include <QToolButton>

namespace marivelt {

// The small bar-chart button at the right end of the session status bar that
// switches server monitoring on and off.
class MonitorToggle : public QToolButton {
    Q_OBJECT
public:
    explicit MonitorToggle(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace marivelt
