#pragma once

#include <QObject>
#include <QString>

namespace marivelt {

class LostChanges;
class SyncEngine;

// After a run in which changes made here gave way to other devices' changes of the same
// records, or were kept over them, names a few of them in a toast; the engine's log
// lists them all. A clock found running ahead is told once: edits made elsewhere give way
// to that device's until it is set right.
class LostChangesNotice : public QObject {
    Q_OBJECT

public:
    static constexpr int NAMED = 3;
    static constexpr int TOAST_MS = 12000;

    explicit LostChangesNotice(SyncEngine& engine, QObject* parent = nullptr);

    // The toast's text; empty when nothing gave way.
    static QString toast_text(const LostChanges& lost);
    // The text of the toast for changes kept over other devices' changes; empty for none.
    static QString kept_toast_text(const LostChanges& kept);
    // The text of the toast for a cloud record stamped `minutes` ahead of this clock.
    static QString clock_ahead_text(const QString& device, int minutes);

private:
    bool _clock_told = false;
};

}  // namespace marivelt
