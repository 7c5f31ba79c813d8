#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace marivelt::test {

// FreeRDP's shadow server sharing an X display on 127.0.0.1 at a free port. It admits one user,
// user(), and checks the password (password()) through Network Level Authentication, so a client
// that logs in has been given that password. Stopped by the destructor.
class RdpShadowServer {
public:
    static constexpr const char* user = "rdp-tester";
    static constexpr const char* password = "Rdp-test-pw-3";

    // `display`: the X display to share, such as ":501".
    explicit RdpShadowServer(QString display);
    ~RdpShadowServer();

    RdpShadowServer(const RdpShadowServer&) = delete;
    RdpShadowServer& operator=(const RdpShadowServer&) = delete;

    static bool available();

    // Starts it and waits until it accepts connections, on the port it had when started before;
    // false with a reason on failure.
    bool start(QString* failure = nullptr);
    void stop();

    int port() const { return _port; }
    // While stopped: the next start makes itself a new certificate. False when it had none.
    bool renew_certificate();
    // The SHA-256 fingerprint of its certificate, lower-case hex pairs joined by ":"; empty before the first start.
    QString certificate_fingerprint() const;
    // Its own home: the client run against it may keep its certificate store there too.
    QString home() const { return _home.path(); }
    QByteArray log() const;

private:
    QString _display;
    QTemporaryDir _home;
    std::unique_ptr<QProcess> _process;
    int _port = -1;
};

}  // namespace marivelt::test
