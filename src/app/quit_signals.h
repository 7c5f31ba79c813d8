#pragma once

#include <QObject>

#include <array>

class QSocketNotifier;

namespace marivelt {

// Turns SIGTERM, SIGINT and SIGHUP into `quit_requested` on the thread that installed
// it, so that a quit asked by the session, a terminal or `kill` runs the same clean-up
// as closing the window. The handler only writes the signal's number to a pipe; the
// rest happens in the event loop. After the first such signal the default actions come
// back: a second one ends the program at once, should the clean-up hang.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    // Puts back the handlers that were there before.
    ~QuitSignals() override;

    // False, with a warning logged, when the handlers could not be set (or not on this
    // platform); the program then ends on these signals as it would without them.
    bool install();

Q_SIGNALS:
    void quit_requested(int signal_number);

private:
    void on_readable();
    void restore_previous();

    std::array<int, 2> _pipe{-1, -1};
    QSocketNotifier* _notifier = nullptr;
    bool _installed = false;
};

}  // namespace marivelt
