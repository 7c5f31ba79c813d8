#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace marivelt {

// A pseudo-terminal that the client program writes its standard output to. Writing to a pipe, the
// client keeps its log lines in a buffer until the buffer fills or the client ends; writing to a
// terminal, it passes on each line as it writes it, so the line saying that the remote desktop is
// shown arrives when the desktop is. Linux only: elsewhere open() fails and the client keeps its pipe.
class ClientTerminal : public QObject {
    Q_OBJECT
public:
    // The most read in one go, so that a chatty client cannot hold the thread.
    static constexpr qint64 kReadChunk = 64 * 1024;

    explicit ClientTerminal(QObject* parent = nullptr);
    ~ClientTerminal() override;

    ClientTerminal(const ClientTerminal&) = delete;
    ClientTerminal& operator=(const ClientTerminal&) = delete;

    // False when no terminal can be had here.
    bool open();
    // The descriptor the child takes as its standard output (it is not inherited otherwise); -1 while closed.
    int child_end() const { return _child; }
    // What has been written and not yet read, read without waiting; at most `limit` bytes.
    QByteArray drain(qint64 limit = 16 * kReadChunk);
    void close();

Q_SIGNALS:
    void output(const QByteArray& bytes);

private:
    void on_readable();

    int _master = -1;
    // Held open while the terminal is, so that reading it never fails between client runs.
    int _child = -1;
    QSocketNotifier* _notifier = nullptr;
};

}  // namespace marivelt
