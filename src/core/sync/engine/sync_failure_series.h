#pragma once

#include <QDateTime>
#include <QString>

namespace marivelt {

// Failed runs one after another are one series: it starts at the first failure, keeps the
// latest reason, and ends at the next success. Only the start of a series is news worth
// telling the user; the state in between is shown for whoever looks.
class SyncFailureSeries {
public:
    // True when this failure starts a series.
    bool fail(const QString& reason, const QDateTime& when);
    void succeed();

    bool failing() const { return _since.isValid(); }
    QDateTime since() const { return _since; }
    QString reason() const { return _reason; }
    // "Sync failing since 10:42: <reason>" (a date before the time once the day has
    // changed), or empty while not failing.
    QString description(const QDateTime& now) const;
    // When the series started, as the description says it: "10:42", or "2 Mar 10:42"
    // once the day has changed; empty while not failing.
    QString since_text(const QDateTime& now) const;

private:
    QDateTime _since;
    QString _reason;
};

}  // namespace marivelt
