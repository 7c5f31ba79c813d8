#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace marivelt::test {

// A TigerVNC Xvnc server on 127.0.0.1 at a free display and port, for the tests that
// need a real RFB peer. It also is an X server, so xsetroot, xterm and xclip can drive
// the desktop it serves. Stopped by the destructor.
class XvncServer {
public:
    struct Options {
        QString password;  // empty: security type None; else VncAuth with this password
        int width = 320;
        int height = 240;
        QString desktop_name = QStringLiteral("marivelt-test");
    };

    XvncServer();
    explicit XvncServer(Options options);
    ~XvncServer();

    XvncServer(const XvncServer&) = delete;
    XvncServer& operator=(const XvncServer&) = delete;

    // Whether Xvnc and vncpasswd are installed.
    static bool available();

    // Starts the server and waits until it takes VNC and X clients; false with a reason on failure.
    bool start(QString* failure = nullptr);
    void stop();

    int port() const { return _port; }
    int display() const { return _display; }
    QString display_name() const { return QStringLiteral(":%1").arg(_display); }
    // The process environment with DISPLAY pointing at this server.
    QProcessEnvironment x_environment() const;
    // Runs an X client to its end (at most timeout_ms); true when it exited with status 0.
    bool run_x_client(const QString& program, const QStringList& arguments, int timeout_ms = 10000,
                      const QByteArray& input = {}) const;

private:
    bool start_on(int display, QString* failure);
    bool write_password_file(QString* failure);

    Options _options;
    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _process;
    int _display = -1;
    int _port = -1;
};

}  // namespace marivelt::test
