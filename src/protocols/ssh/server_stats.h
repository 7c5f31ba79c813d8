#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace marivelt {

// One sample of a server's load, as the session status bar shows it.
struct ServerStats {
    struct Disk {
        QString mount;
        qint64 used_pct = 0;
        qint64 used_kb = 0;
        qint64 total_kb = 0;
        bool operator==(const Disk&) const = default;
    };

    QString hostname;
    qint64 cpu_pct = 0;
    qint64 mem_used_kb = 0;
    qint64 mem_total_kb = 0;
    qint64 net_rx_bytes = 0;  // during the last period (about 5 s), never negative
    qint64 net_tx_bytes = 0;
    qint64 uptime_secs = 0;
    QString user;
    QList<Disk> disk;
};

}  // namespace marivelt

Q_DECLARE_METATYPE(marivelt::ServerStats)
