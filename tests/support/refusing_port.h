#pragma once

#include <QHostAddress>
#include <QTcpSocket>

namespace marivelt::test {

// A port on 127.0.0.1 that refuses connections for as long as this object lives: bound
// but never listening. A port that was free and closed again can be taken over by a
// server of a test running alongside; this one cannot.
class RefusingPort {
public:
    RefusingPort() { _socket.bind(QHostAddress::LocalHost, 0); }
    int port() const { return _socket.localPort(); }

private:
    QTcpSocket _socket;
};

}  // namespace marivelt::test
