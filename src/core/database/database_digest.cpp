#include "core/database/database_digest.h"

#include "core/database/database_error.h"
#include "core/database/database_snapshot.h"
#include "utils/file_digest.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <memory>

namespace marivelt {

namespace {

struct SqliteFree {
    void operator()(unsigned char* bytes) const { sqlite3_free(bytes); }
};

}  // namespace

QString database_sha256_hex(const QString& path) {
    if (!QFileInfo(path).isFile()) return {};
    DatabaseSnapshot snapshot(path);
    sqlite3* handle = snapshot.connection().handle();
    // One read transaction: the pages of one committed state.
    sqlite3_int64 size = 0;
    const std::unique_ptr<unsigned char, SqliteFree> image(sqlite3_serialize(handle, "main", &size, 0));
    // No image of a non-empty file: the read failed (size -1) or memory ran out.
    if (!image && size < 0) {
        const int code = sqlite3_errcode(handle);
        DatabaseError::raise(handle, code == SQLITE_OK ? SQLITE_ERROR : code);
    }
    if (!image && size > 0) DatabaseError::raise(handle, SQLITE_NOMEM);
    const QByteArray bytes =
        image ? QByteArray::fromRawData(reinterpret_cast<const char*>(image.get()), static_cast<qsizetype>(size))
              : QByteArray();
    return QString::fromLatin1(sha256_bytes(bytes).toHex());
}

}  // namespace marivelt
