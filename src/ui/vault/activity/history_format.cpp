#include "ui/vault/activity/history_format.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace marivelt {

namespace {

const QString SHOWN_FORM = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The two stored forms; the capture tells which separator and suffix belong together.
const QRegularExpression STORED_FORMS(
    QStringLiteral("^([0-9]{4}-[0-9]{2}-[0-9]{2})(?: ([0-9]{2}:[0-9]{2}:[0-9]{2})|T([0-9]{2}:[0-9]{2}:[0-9]{2})Z)$"));

// Date and time are read apart and joined in UTC, so no local zone (with its
// daylight-saving gaps) takes part in the reading.
QDateTime read_utc(const QString& text) {
    const QRegularExpressionMatch match = STORED_FORMS.match(text);
    if (!match.hasMatch()) return {};
    const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
    const QString clock = match.hasCaptured(2) ? match.captured(2) : match.captured(3);
    const QTime time = QTime::fromString(clock, QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, QTimeZone::utc());
}

}  // namespace

QString format_duration(std::optional<std::int64_t> seconds) {
    if (!seconds) return QStringLiteral("active");
    const std::int64_t d = *seconds;
    if (d < 60) return QStringLiteral("%1s").arg(d);
    if (d < 3600) return QStringLiteral("%1m %2s").arg(d / 60).arg(d % 60);
    return QStringLiteral("%1h %2m").arg(d / 3600).arg(d % 3600 / 60);
}

QString format_outcome(const std::optional<QString>& disconnected_at, std::optional<std::int64_t> seconds) {
    if (disconnected_at && !seconds) return QStringLiteral("failed");
    return format_duration(seconds);
}

QString local_start_time(const std::optional<QString>& stored) {
    if (!stored) return {};
    const QDateTime instant = read_utc(*stored);
    if (!instant.isValid()) return *stored;
    return instant.toLocalTime().toString(SHOWN_FORM);
}

}  // namespace marivelt
