#pragma once

#include <QWidget>

class QPushButton;

namespace marivelt {

// While the quit waits for a sync run, the main window is gone: this small window says
// why the program is still there and lets the user quit at once. Cutting the run short
// loses nothing; the next run takes what this one did not.
class FinishingSyncNotice : public QWidget {
    Q_OBJECT

public:
    explicit FinishingSyncNotice(QWidget* parent = nullptr);

    QPushButton* quit_now_button() const { return _quit_now; }
    bool quit_now_requested() const { return _quit_requested; }
    // Shows the window, raised and active (also when a second start asks for the program).
    void bring_up();

signals:
    void quit_now();

private:
    QPushButton* _quit_now = nullptr;
    bool _quit_requested = false;
};

}  // namespace marivelt
