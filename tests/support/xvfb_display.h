#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace marivelt::test {

// Whether the X server of that process holds the display: its lock file, which settles
// which of two servers asking for one display gets it, names the process.
bool x_display_held_by(int display, qint64 server_pid);

// An Xvfb X server at a free display number, private to one test; stopped by the destructor.
class XvfbDisplay {
public:
    XvfbDisplay(int width, int height);
    ~XvfbDisplay();

    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    static bool available();

    // Starts the server and waits until its socket takes clients; false with a reason on failure.
    bool start(QString* failure = nullptr);
    void stop();

    QString name() const { return QStringLiteral(":%1").arg(_display); }

private:
    bool start_on(int display, QString* failure);

    int _width;
    int _height;
    std::unique_ptr<QProcess> _process;
    int _display = -1;
};

}  // namespace marivelt::test
