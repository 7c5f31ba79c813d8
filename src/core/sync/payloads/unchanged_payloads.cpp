/*
 * Keeps, by payload file, what the last cycle established, in three maps: both sides settled, an
 * upload made, or a cloud copy applied. Each recording method first clears the file's entries in
 * all three, so a new outcome replaces the old one instead of joining it. The queries compare the
 * recorded stamp or revision with the current one and answer with nothing on a mismatch, which
 * sends the caller back to the full work. saved() and restore() carry the entries across
 * processes, exchanging old stamps for new ones.
 */
#include "core/sync/payloads/unchanged_payloads.h"

namespace marivelt {

void UnchangedPayloads::start(const QString& folder) {
    if (folder == _folder) return;
    forget();
    _folder = folder;
}

bool UnchangedPayloads::can_skip(const QString& file_name, const std::optional<QString>& revision,
                                 const TableChangeStamp& stamp) const {
    // An unknown revision cannot show that the cloud file is unchanged, so the cycle runs.
    if (!revision || revision->isEmpty()) return false;
    const auto found = _settled.find(file_name);
    return found != _settled.end() && found->second.revision == *revision && found->second.stamp == stamp;
}

// An empty digest stands for both no recorded upload and tables that changed after it.
QByteArray UnchangedPayloads::own_upload(const QString& file_name, const TableChangeStamp& stamp) const {
    const auto found = _uploads.find(file_name);
    return found == _uploads.end() || !(found->second.stamp == stamp) ? QByteArray() : found->second.digest;
}

std::optional<QString> UnchangedPayloads::own_upload_revision(const QString& file_name,
                                                              const TableChangeStamp& stamp) const {
    const auto found = _uploads.find(file_name);
    if (found == _uploads.end() || !(found->second.stamp == stamp)) return std::nullopt;
    return found->second.revision;
}

// Takes no stamp because it vouches for the cloud's bytes alone; the caller still has to compare
// the local rows with the digest.
QByteArray UnchangedPayloads::applied_cloud_copy(const QString& file_name,
                                                 const std::optional<QString>& revision) const {
    if (!revision || revision->isEmpty()) return {};
    const auto found = _applied.find(file_name);
    return found == _applied.end() || found->second.revision != *revision ? QByteArray() : found->second.digest;
}

void UnchangedPayloads::settled(const QString& file_name, const std::optional<QString>& revision,
                                const TableChangeStamp& stamp) {
    // Comes before the revision check, so a cycle that ended without a revision still removes the
    // older facts.
    cycled(file_name);
    if (revision && !revision->isEmpty()) _settled[file_name] = {*revision, stamp};
}

void UnchangedPayloads::uploaded(const QString& file_name, const QByteArray& digest, const TableChangeStamp& stamp,
                                 const std::optional<QString>& revision) {
    cycled(file_name);
    // The digest is worth keeping without a revision, so an empty one is stored as none and the
    // upload is recorded anyway.
    _uploads[file_name] = {digest, stamp, revision && !revision->isEmpty() ? revision : std::nullopt};
}

void UnchangedPayloads::applied(const QString& file_name, const std::optional<QString>& revision,
                                const QByteArray& cloud_digest) {
    cycled(file_name);
    // Revision and digest are useful only together; if either is missing, the file is left with no
    // facts.
    if (revision && !revision->isEmpty() && !cloud_digest.isEmpty()) _applied[file_name] = {*revision, cloud_digest};
}

void UnchangedPayloads::cycled(const QString& file_name) {
    _settled.erase(file_name);
    _uploads.erase(file_name);
    _applied.erase(file_name);
}

// The folder stays set, so a later start() with the same one goes on from empty maps.
void UnchangedPayloads::forget() {
    _settled.clear();
    _uploads.clear();
    _applied.clear();
}

std::map<QString, SavedPayloadFacts> UnchangedPayloads::saved(const std::map<QString, TableChangeStamp>& stamps) const {
    // A file missing from `stamps` counts as changed, so its settled and upload facts are not
    // saved.
    const auto unchanged = [&stamps](const QString& file_name, const TableChangeStamp& stamp) {
        const auto found = stamps.find(file_name);
        return found != stamps.end() && found->second == stamp;
    };
    std::map<QString, SavedPayloadFacts> facts;
    for (const auto& [file_name, settled] : _settled) {
        if (unchanged(file_name, settled.stamp)) facts[file_name].settled_revision = settled.revision;
    }
    for (const auto& [file_name, upload] : _uploads) {
        if (!unchanged(file_name, upload.stamp)) continue;
        facts[file_name].upload_digest = upload.digest;
        facts[file_name].upload_revision = upload.revision;
    }
    // Of the cloud's copy alone: the rows are compared with it when it is used.
    for (const auto& [file_name, applied] : _applied) {
        facts[file_name].applied_revision = applied.revision;
        facts[file_name].applied_digest = applied.digest;
    }
    return facts;
}

// Adds to the maps without clearing them. The saved facts carry no stamps, so the current ones are
// attached; they must describe the same database content, or can_skip() would pass over changed
// rows.
void UnchangedPayloads::restore(const std::map<QString, SavedPayloadFacts>& facts,
                                const std::map<QString, TableChangeStamp>& stamps) {
    for (const auto& [file_name, saved] : facts) {
        const auto stamp = stamps.find(file_name);
        // Drops the applied facts too, although they hold no stamp.
        if (stamp == stamps.end()) continue;
        if (!saved.settled_revision.isEmpty()) _settled[file_name] = {saved.settled_revision, stamp->second};
        if (!saved.upload_digest.isEmpty())
            _uploads[file_name] = {saved.upload_digest, stamp->second, saved.upload_revision};
        if (!saved.applied_revision.isEmpty() && !saved.applied_digest.isEmpty())
            _applied[file_name] = {saved.applied_revision, saved.applied_digest};
    }
}

}  // namespace marivelt
