#pragma once

#include <QString>

namespace marivelt {

// A value from outside (a setting, a synced field) as a log line takes it: its first `limit`
// characters and its length, so one oversized value neither floods the log nor rotates it.
inline QString log_excerpt(const QString& value, qsizetype limit = 200) {
    if (value.size() <= limit) return value;
    qsizetype cut = limit;
    if (cut > 0 && value.at(cut - 1).isHighSurrogate()) --cut;
    return value.left(cut) + QStringLiteral("\u2026 (%1 characters)").arg(value.size());
}

}  // namespace marivelt
