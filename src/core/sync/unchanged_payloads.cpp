/*
 * Remembers, by payload file name, how a file's last cycle ended, so that a later cycle can be
 * skipped or the cloud's bytes recognised. The three recorders first wipe the file's entries
 * through cycled, so a file has at most one record: settled, uploaded or applied. The queries only
 * compare that record with the revision or stamp given. start comes before them in a run, since
 * records of another folder must not answer for this one.
 */
#include "core/sync/unchanged_payloads.h"

namespace marivelt {

void UnchangedPayloads::start(const QString& folder) {
    if (folder == _folder) return;
    forget();
    _folder = folder;
}

bool UnchangedPayloads::can_skip(const QString& file_name, const std::optional<QString>& revision,
                                 const TableChangeStamp& stamp) const {
    // An unknown revision never matches, so the cycle runs.
    if (!revision || revision->isEmpty()) return false;
    const auto found = _settled.find(file_name);
    return found != _settled.end() && found->second.revision == *revision && found->second.stamp == stamp;
}

QByteArray UnchangedPayloads::own_upload(const QString& file_name, const TableChangeStamp& stamp) const {
    const auto found = _uploads.find(file_name);
    return found == _uploads.end() || !(found->second.stamp == stamp) ? QByteArray() : found->second.digest;
}

std::optional<QString> UnchangedPayloads::own_upload_revision(const QString& file_name,
                                                              const TableChangeStamp& stamp) const {
    const auto found = _uploads.find(file_name);
    if (found == _uploads.end() || !(found->second.stamp == stamp)) return std::nullopt;
    // None can also mean that the upload is known but came without a revision.
    return found->second.revision;
}

// No stamp is compared: the digest tells which cloud bytes were applied, whatever changed here
// since.
QByteArray UnchangedPayloads::applied_cloud_copy(const QString& file_name,
                                                 const std::optional<QString>& revision) const {
    if (!revision || revision->isEmpty()) return {};
    const auto found = _applied.find(file_name);
    return found == _applied.end() || found->second.revision != *revision ? QByteArray() : found->second.digest;
}

void UnchangedPayloads::settled(const QString& file_name, const std::optional<QString>& revision,
                                const TableChangeStamp& stamp) {
    // Comes before the revision test: a cycle without a revision still drops the old record, and
    // can_skip then says no.
    cycled(file_name);
    if (revision && !revision->isEmpty()) _settled[file_name] = {*revision, stamp};
}

void UnchangedPayloads::uploaded(const QString& file_name, const QByteArray& digest, const TableChangeStamp& stamp,
                                 const std::optional<QString>& revision) {
    cycled(file_name);
    _uploads[file_name] = {digest, stamp, revision && !revision->isEmpty() ? revision : std::nullopt};
}

void UnchangedPayloads::applied(const QString& file_name, const std::optional<QString>& revision,
                                const QByteArray& cloud_digest) {
    cycled(file_name);
    if (revision && !revision->isEmpty() && !cloud_digest.isEmpty()) _applied[file_name] = {*revision, cloud_digest};
}

void UnchangedPayloads::cycled(const QString& file_name) {
    _settled.erase(file_name);
    _uploads.erase(file_name);
    _applied.erase(file_name);
}

void UnchangedPayloads::forget() {
    _settled.clear();
    _uploads.clear();
    _applied.clear();
}

}  // namespace marivelt
