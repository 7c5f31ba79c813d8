/*
 * Turns bytes moved and time elapsed into a short text of average speed, with the time left when
 * bytes remain.
 */
#include "ui/sftp/transfers/transfer_rate.h"

#include <cmath>

namespace marivelt {

namespace {

QString speed_text(double bytes_per_second) {
    const char* units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    int unit = 0;
    // Steps by 1000 and stops at GB/s: 1,340,000 gives "1.3 MB/s", 250,000 gives "250 KB/s".
    while (bytes_per_second >= 1000.0 && unit < 3) {
        bytes_per_second /= 1000.0;
        ++unit;
    }
    const int decimals = unit == 0 || bytes_per_second >= 100.0 ? 0 : 1;
    return QString::number(bytes_per_second, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString time_left_text(qint64 seconds) {
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 rest = seconds % 60;
    // 3725 seconds give "1:02:05 left", 65 give "1:05 left".
    if (hours > 0)
        return QStringLiteral("%1:%2:%3 left")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2 left").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

}  // namespace

// For 3,000,000 of 10,000,000 bytes after 2000 ms the rate is 1,500,000 and 4.67 seconds remain,
// giving "1.5 MB/s · 0:05 left". Rounding up keeps "0:00" away while bytes remain.
QString transfer_rate_text(qint64 done_bytes, qint64 total_bytes, qint64 elapsed_ms) {
    if (done_bytes <= 0 || elapsed_ms <= 0) return {};
    const double rate = static_cast<double>(done_bytes) * 1000.0 / static_cast<double>(elapsed_ms);
    QString text = speed_text(rate);
    if (total_bytes > done_bytes) {
        const double left = static_cast<double>(total_bytes - done_bytes) / rate;
        // A stalled start would give years: such an estimate says nothing.
        if (left < 100.0 * 3600.0) text += QStringLiteral(" · ") + time_left_text(static_cast<qint64>(std::ceil(left)));
    }
    return text;
}

}  // namespace marivelt
