#pragma once

#include <QWidget>

class QLabel;

namespace marivelt {

// The banner above a split tab's panels while everything typed goes to every panel.
// The application style sheet colours it through its object name.
class BroadcastBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* TEXT = "\u25cf  BROADCAST MODE \u2014 input is sent to all panels";

    explicit BroadcastBar(QWidget* parent = nullptr);

    QLabel* label() const { return _label; }

private:
    QLabel* _label = nullptr;
};

}  // namespace marivelt
