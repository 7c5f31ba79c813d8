#include "core/sync/unchanged_payloads.h"

namespace marivelt {

void UnchangedPayloads::start(const QString& folder, std::int64_t changes) {
    if (folder != _folder) {
        forget();
        _folder = folder;
    }
    _unchanged = _baseline && *_baseline == changes;
    _start = changes;
    _own = 0;
}

bool UnchangedPayloads::can_skip(const QString& file_name, const std::optional<QString>& cloud_revision) const {
    if (!_unchanged || !cloud_revision || cloud_revision->isEmpty()) return false;
    const auto found = _revisions.find(file_name);
    return found != _revisions.end() && found->second == *cloud_revision;
}

void UnchangedPayloads::cycle_done(const QString& file_name, const std::optional<QString>& cloud_revision,
                                   bool settled) {
    if (!settled || !cloud_revision || cloud_revision->isEmpty()) {
        _revisions.erase(file_name);
    } else {
        _revisions[file_name] = *cloud_revision;
    }
}

void UnchangedPayloads::finish(std::int64_t after_cycles, std::int64_t before_own_writes, std::int64_t at_end) {
    const bool only_own = after_cycles - _start == _own && before_own_writes == after_cycles;
    if (only_own) {
        _baseline = at_end;
    } else {
        _baseline.reset();
    }
}

void UnchangedPayloads::forget() {
    _baseline.reset();
    _revisions.clear();
    _unchanged = false;
}

}  // namespace marivelt
