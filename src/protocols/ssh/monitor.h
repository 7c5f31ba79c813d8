#pragma once

#include "protocols/ssh/server_stats.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace marivelt {

class SSHChannel;
class SSHTransport;

// Live load figures of a server: a second channel on the session's transport runs
// "bash -s" with a measuring script that prints one key=value line about every 5 s.
class ServerMonitor : public QObject {
    Q_OBJECT
public:
    ServerMonitor(std::shared_ptr<SSHTransport> transport, const QString& hostname, QObject* parent = nullptr);
    // Stops and waits for the monitor thread.
    ~ServerMonitor() override;

    // Starts the thread "monitor-<host>"; a monitor runs once.
    void start();
    // Ends the monitor without waiting for its thread.
    void stop();

    // One line of the script's output; absent when it holds none of the sample's keys or a
    // number in it does not parse.
    static std::optional<ServerStats> parse_line(const QString& hostname, const QString& line);
    static const QByteArray& monitoring_script();

Q_SIGNALS:
    // Emitted from the monitor thread.
    void stats_updated(const marivelt::ServerStats& stats);

private:
    void run();

    std::shared_ptr<SSHTransport> _transport;
    const QString _hostname;
    std::atomic<bool> _stop{false};
    std::mutex _channel_mutex;
    std::shared_ptr<SSHChannel> _channel;
    std::thread _thread;
};

}  // namespace marivelt
