#pragma once

#include <QString>

#include <optional>

namespace marivelt {

// The values are the texts stored in "sync.conflict_strategy".
enum class ConflictStrategy { LAST_WRITE_WINS, KEEP_LOCAL, KEEP_REMOTE };

QString conflict_strategy_text(ConflictStrategy strategy);
// Unknown texts give last write wins.
ConflictStrategy conflict_strategy_from_text(const QString& text);

// Decides which copy of a whole synchronised file wins when both sides changed it.
class ConflictResolver {
public:
    explicit ConflictResolver(ConflictStrategy strategy = ConflictStrategy::LAST_WRITE_WINS) : _strategy(strategy) {}

    ConflictStrategy strategy() const { return _strategy; }
    void set_strategy(ConflictStrategy strategy) { _strategy = strategy; }

    // Times in seconds since the Unix epoch, absent when unknown; "local" or "remote".
    QString resolve(std::optional<double> local_modified, std::optional<double> remote_modified) const;

private:
    ConflictStrategy _strategy;
};

}  // namespace marivelt
