#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace marivelt {

// One remote session (SSH terminal, VNC or RDP desktop) as the workspace sees it.
// Note for subclasses: the member `connect` hides QObject::connect inside their scope,
// so they write QObject::connect for signal connections.
class AbstractConnection : public QObject {
    Q_OBJECT
public:
    explicit AbstractConnection(QObject* parent = nullptr) : QObject(parent) {}
    ~AbstractConnection() override = default;

    // Establishes the session; on failure emits `error` with a message for the user and throws.
    virtual QCoro::Task<> connect() = 0;
    // Raw bytes to the remote side; protocols without a byte stream ignore them.
    virtual void send(const QByteArray& data) = 0;
    // New terminal size in character cells; protocols without a terminal ignore it.
    virtual void resize(int cols, int rows) = 0;
    // Ends the session; never fails, may be called more than once and before `connect`.
    virtual void close() = 0;
    virtual bool is_connected() const = 0;
    // Whether the session the user asked for is up. Mostly the same as is_connected; a connection
    // whose connect() returns before its session is up (an RDP client that still has to reach the
    // server) answers false until then and emits `established` at that moment.
    virtual bool is_established() const { return is_connected(); }
    // "ssh", "rdp" or "vnc".
    virtual QString protocol() const = 0;
    // The receiver of `data_received` is behind (true) or has caught up (false). A connection whose peer
    // has flow control reads no more meanwhile, so the peer is held back instead of output piling up
    // ahead of what the user types; others ignore it.
    virtual void hold_output(bool held) { Q_UNUSED(held); }
    // Whether the session reads the local clipboard by itself, outside the clipboard bridge,
    // so whatever is copied here (a password too) reaches the remote side.
    virtual bool shares_local_clipboard() const { return false; }

Q_SIGNALS:
    void connected();
    // Only from a connection whose session comes up after connect() returned.
    void established();
    void disconnected();
    void error(const QString& message);
    void data_received(const QByteArray& data);
    void title_changed(const QString& title);
};

}  // namespace marivelt
