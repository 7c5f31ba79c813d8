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
    // An earlier cycle's apply in this run may have changed rows this payload exports.
    if (!_unchanged || _own != 0 || !cloud_revision || cloud_revision->isEmpty()) return false;
    const auto found = _revisions.find(file_name);
    return found != _revisions.end() && found->second == *cloud_revision;
}

void UnchangedPayloads::cycle_done(const QString& file_name, const std::optional<QString>& cloud_revision,
                                   bool settled) {
    _uploads.erase(file_name);
    if (!settled || !cloud_revision || cloud_revision->isEmpty()) {
        _revisions.erase(file_name);
    } else {
        _revisions[file_name] = *cloud_revision;
    }
}

void UnchangedPayloads::uploaded(const QString& file_name, const QByteArray& digest) {
    _revisions.erase(file_name);
    _uploads[file_name] = digest;
}

QByteArray UnchangedPayloads::own_upload(const QString& file_name) const {
    if (!_unchanged || _own != 0) return {};
    const auto found = _uploads.find(file_name);
    return found == _uploads.end() ? QByteArray() : found->second;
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
    _uploads.clear();
    _unchanged = false;
}

}  // namespace marivelt
