/*
 * Remembers one hash together with the stamp it was taken under, and gives it back only while a
 * fresh stamp equals that one in every field. The caller takes a stamp, asks find, and on a miss
 * hashes the file and hands the same stamp to keep.
 */
#include "core/sync/state/database_hash_cache.h"

#include <QFile>

#include <sys/stat.h>

namespace marivelt {

DatabaseHashCache::Stamp DatabaseHashCache::stamp(const QString& path, std::int64_t changes, std::int64_t outside) {
    Stamp result;
    struct stat info {};
    // When stat fails every field stays -1, and the negative size is how find and keep recognise a
    // missing file.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return result;
    result.changes = changes;
    result.outside = outside;
    result.size = info.st_size;
    result.modified_ns = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return result;
}

std::optional<QString> DatabaseHashCache::find(const Stamp& stamp) const {
    // A missing file is always hashed anew (to the empty text).
    if (!_stamp || stamp.size < 0 || !(*_stamp == stamp)) return std::nullopt;
    return _hash;
}

void DatabaseHashCache::keep(const Stamp& stamp, const QString& hash) {
    if (stamp.size < 0) {
        _stamp.reset();
        return;
    }
    _stamp = stamp;
    _hash = hash;
}

}  // namespace marivelt
