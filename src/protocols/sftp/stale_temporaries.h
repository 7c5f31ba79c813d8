#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace marivelt {

// The temporaries our own transfers write next to a file (".<name>.part-<8 hex digits>") that an
// interrupted transfer left behind. Only names of exactly that form count, and only once nothing
// has written to them for a while, so a transfer still running elsewhere keeps its temporary.
class StaleTemporaries {
public:
    static constexpr qint64 kQuietSeconds = 15 * 60;

    StaleTemporaries() = delete;

    // A fresh temporary for an upload replacing the remote file `target`, in its folder.
    static QString remote_name_for(const QString& target);
    // A name our transfers give their temporaries.
    static bool is_temporary_name(const QString& name);
    // A temporary of ours not written to since well before `now`.
    static bool is_stale(const QString& name, const QDateTime& modified, const QDateTime& now);
    // Removes the stale temporaries directly in a local folder; the names removed. Failures are logged.
    static QStringList remove_local(const QString& folder, const QDateTime& now);
};

}  // namespace marivelt
