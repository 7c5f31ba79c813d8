#pragma once

#include <QString>

namespace marivelt {

// What a run does with one whole file, from its hash here, in the cloud's metadata and
// when both sides were last in step (the base; empty hashes mean absent or unknown).
enum class WholeFileAction { NONE, PUSH, PULL, RESOLVE };

inline WholeFileAction plan_whole_file(const QString& local, const QString& remote, const QString& base) {
    if (local == remote) return WholeFileAction::NONE;
    if (remote.isEmpty()) return WholeFileAction::PUSH;
    if (local.isEmpty()) return WholeFileAction::PULL;
    // Changed on one side only: that side's copy crosses, whatever the strategy says.
    if (!base.isEmpty() && base == remote) return WholeFileAction::PUSH;
    if (!base.isEmpty() && base == local) return WholeFileAction::PULL;
    return WholeFileAction::RESOLVE;
}

}  // namespace marivelt
