#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QProcess;

namespace marivelt {

// Ends a client process without holding up the GUI thread: asked to end at once, terminated again
// after a grace period and killed after a second one. It owns the process from then on and goes
// with it once it has ended; what is still running when the application object goes is killed then.
class ClientEnder : public QObject {
    Q_OBJECT
public:
    static constexpr int kGraceMs = 2000;

    // Takes `process` (running) over; `ask_to_end` is the first request to end, a terminate by default.
    static void finish(QProcess* process, const std::function<void(QProcess&)>& ask_to_end = {});
    ~ClientEnder() override;

private:
    explicit ClientEnder(QProcess* process);
    void escalate();

    QPointer<QProcess> _process;
    int _step = 0;
};

}  // namespace marivelt
