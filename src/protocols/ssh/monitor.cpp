/*
 * Runs a measuring script on the server over its own session channel and turns each printed line
 * into a ServerStats sample. start() launches a thread whose run() sends the script, collects the
 * output, cuts it into lines and emits what parse_line() accepts. _stop and _channel are shared
 * with the thread calling stop(), which closes the channel to end the loop. The first sample
 * reports 0 for processor load and traffic, because the script has no earlier totals to subtract
 * from.
 */
#include "protocols/ssh/monitor.h"

#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_transport.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QHash>
#include <QRegularExpression>

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace marivelt {

namespace {

const Logger monitor_log("marivelt.protocols.ssh.monitor");

constexpr auto open_timeout = std::chrono::seconds(15);
// Samples come about every 5 seconds, so this spans two periods with 2 seconds to spare before the
// server counts as silent.
constexpr auto silence_timeout = std::chrono::seconds(12);
// A sample line is well under 1 KiB; a stream without line ends is not the script's.
constexpr qsizetype max_line_bytes = 64 * 1024;

// Runs on the server under bash, forever, one line per pass. df is asked for 1 KiB
// blocks, as the sizes are reported in kB.
const QByteArray script = R"SCRIPT(pt=0; pi=0; prx=0; ptx=0; first=1
while true; do
  read -r _ u n s i w q sq _ < /proc/stat
  t=$((u+n+s+i+w+q+sq)); cpu=0
  if [ "$first" = 0 ] && [ "$t" -gt "$pt" ]; then cpu=$(( 100 * ((t-pt) - (i-pi)) / (t-pt) )); fi
  pt=$t; pi=$i
  mt=; ma=
  while read -r k v _; do case $k in MemTotal:) mt=$v;; MemAvailable:) ma=$v;; esac; done < /proc/meminfo
  mu=; [ -n "$mt" ] && [ -n "$ma" ] && mu=$((mt-ma))
  rx=0; tx=0
  while read -r line; do
    case $line in I*) continue;; *:*) ;; *) continue;; esac
    set -- ${line//:/ }
    [ "$1" = lo ] && continue
    rx=$((rx+$2)); tx=$((tx+${10}))
  done < /proc/net/dev
  if [ "$first" = 1 ]; then drx=0; dtx=0; else drx=$((rx-prx)); dtx=$((tx-ptx)); fi
  prx=$rx; ptx=$tx
  up=; read -r up _ < /proc/uptime; up=${up%%.*}
  usr=$(id -un 2>/dev/null)
  disk=
  while read -r _ total used _ pct mnt _; do
    case $mnt in /|/boot|/home|/var|/data) disk="$disk$mnt%${pct%\%}%$used%$total;";; esac
  done < <(df -kP 2>/dev/null | tail -n +2)
  disk=${disk%;}
  echo "cpu=$cpu mu=$mu mt=$mt rx=$drx tx=$dtx up=$up usr=$usr disk=$disk"
  first=0
  sleep 5
done
)SCRIPT";

// An empty text fails as well, so a key printed without a value, such as "mu=", rejects the whole
// sample in parse_line().
qint64 to_integer(const QString& text, const char* key) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) throw std::invalid_argument(std::string("invalid integer for ") + key + ": '" + text.toStdString() + "'");
    return value;
}

}  // namespace

ServerMonitor::ServerMonitor(std::shared_ptr<SSHTransport> transport, const QString& hostname, QObject* parent)
    : QObject(parent), _transport(std::move(transport)), _hostname(hostname) {
    // The signal leaves the monitor thread, and a queued connection can carry only a registered
    // type.
    qRegisterMetaType<ServerStats>();
}

ServerMonitor::~ServerMonitor() {
    // The channel is closed before the join; otherwise the join could wait for a read to run out.
    // A joinable thread must not be destroyed, as that ends the program.
    stop();
    if (_thread.joinable()) _thread.join();
}

const QByteArray& ServerMonitor::monitoring_script() {
    return script;
}

void ServerMonitor::start() {
    // The thread stays joinable after run() has returned, so a second start does nothing.
    if (_thread.joinable() || !_transport) return;
    _stop = false;
    _thread = std::thread([this] { run(); });
}

void ServerMonitor::stop() {
    // The flag is set before the lock is taken, and run() stores the channel before it tests the
    // flag. Whichever side gets the mutex first, one of them sees the other's change and closes
    // the channel.
    _stop = true;
    std::lock_guard lock(_channel_mutex);
    if (_channel) _channel->close();
}

void ServerMonitor::run() {
    // Linux allows 15 bytes and a terminating zero for a thread name and refuses a longer one.
    const QByteArray name = ("monitor-" + _hostname).toUtf8().left(15);
    pthread_setname_np(pthread_self(), name.constData());
    try {
        std::shared_ptr<SSHChannel> channel = _transport->open_session_channel();
        {
            std::lock_guard lock(_channel_mutex);
            _channel = channel;
            if (_stop) channel->close();
        }
        channel->request_exec("bash -s");
        channel->write_all(script);
        // The script arrives on the shell's standard input. The end-of-file tells bash that
        // nothing follows; the script's own reads are redirected from /proc and df.
        channel->send_eof();
        QByteArray buffer;
        while (!_stop) {
            const QByteArray part = channel->read(4096, silence_timeout);
            if (part.isEmpty()) break;
            buffer += part;
            qsizetype end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                // Only a whole line is decoded, so a UTF-8 character split between two reads is
                // joined again first.
                const QString line = QString::fromUtf8(buffer.left(end)).trimmed();
                buffer.remove(0, end + 1);
                if (line.isEmpty()) continue;
                if (std::optional<ServerStats> stats = parse_line(_hostname, line)) Q_EMIT stats_updated(*stats);
            }
            // Only an unfinished line is left at this point, so clearing the buffer loses no
            // complete sample.
            if (buffer.size() > max_line_bytes) buffer.clear();
        }
    } catch (const std::exception& failure) {
        monitor_log.debug("ServerMonitor[%s] exited: %s", _hostname, failure.what());
    }
    std::lock_guard lock(_channel_mutex);
    if (_channel) _channel->close();
    _channel.reset();
}

// Splits the line at blanks and each token at its first "=", so "cpu=7 usr=bob" yields cpu 7 and
// user bob. Tokens without "=" are ignored, and a repeated key keeps its last value.
std::optional<ServerStats> ServerMonitor::parse_line(const QString& hostname, const QString& line) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QHash<QString, QString> values;
    for (const QString& token : line.split(blanks, Qt::SkipEmptyParts)) {
        const qsizetype equals = token.indexOf('=');
        if (equals < 0) continue;
        values.insert(token.left(equals), token.mid(equals + 1));
    }
    // Lines the login shell prints before the script starts (a greeting, a variable dump) are not
    // samples: read as one, they would show a server with no memory and no uptime.
    static const char* const sample_keys[] = {"cpu", "mu", "mt", "rx", "tx", "up", "usr", "disk"};
    if (std::none_of(std::begin(sample_keys), std::end(sample_keys),
                     [&](const char* key) { return values.contains(QString::fromLatin1(key)); }))
        return std::nullopt;
    try {
        ServerStats stats;
        stats.hostname = hostname;
        auto number = [&](const char* key) {
            const auto found = values.constFind(QString::fromLatin1(key));
            // A missing key counts as 0, while a key with an unreadable value throws and rejects
            // the line.
            return found == values.constEnd() ? qint64(0) : to_integer(*found, key);
        };
        stats.cpu_pct = number("cpu");
        stats.mem_used_kb = number("mu");
        stats.mem_total_kb = number("mt");
        stats.uptime_secs = number("up");
        // The summed counters can fall when an interface disappears: 900 after 1000 gives -100,
        // which is reported as 0.
        stats.net_rx_bytes = std::max<qint64>(number("rx"), 0);
        stats.net_tx_bytes = std::max<qint64>(number("tx"), 0);
        stats.user = values.value(QStringLiteral("usr"));
        const QString disks = values.value(QStringLiteral("disk"));
        if (!disks.isEmpty()) {
            // An entry holds mount, percentage, used and total: "/home%42%1000%2400" means 42
            // percent, 1000 kB of 2400 kB. The short form "/home%42" leaves both sizes 0. An entry
            // that does not parse is dropped without losing the sample.
            for (const QString& entry : disks.split(';')) {
                const QStringList parts = entry.split('%');
                bool ok1 = true, ok2 = true, ok3 = true;
                ServerStats::Disk disk;
                if (parts.size() >= 4) {
                    disk = {parts[0], parts[1].toLongLong(&ok1), parts[2].toLongLong(&ok2), parts[3].toLongLong(&ok3)};
                } else if (parts.size() == 2) {
                    disk = {parts[0], parts[1].toLongLong(&ok1), 0, 0};
                } else {
                    continue;
                }
                if (ok1 && ok2 && ok3) stats.disk.append(disk);
            }
        }
        return stats;
    } catch (const std::exception& failure) {
        monitor_log.debug("ServerMonitor parse error: %s — line: '%s'", failure.what(), line);
        return std::nullopt;
    }
}

}  // namespace marivelt
