#include "utils/whole_file.h"

#include "utils/errors.h"

#include <QFile>

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace marivelt {

namespace {

constexpr qint64 LARGE_PAGE_SIZE = qint64(2) * 1024 * 1024;

// Only the large pages wholly inside the block are asked for; the advice is a hint, and a
// system that refuses it reads the block as before.
void advise_large_pages(char* data, qint64 size) {
#ifdef __linux__
    if (size < 2 * LARGE_PAGE_SIZE) return;
    const auto mask = static_cast<std::uintptr_t>(LARGE_PAGE_SIZE - 1);
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + mask) & ~mask;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + static_cast<std::uintptr_t>(size)) & ~mask;
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace

QByteArray read_whole_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw IoError("Cannot read " + path + ": " + file.errorString());
    const qint64 size = file.size();
    QByteArray bytes(size, Qt::Uninitialized);
    advise_large_pages(bytes.data(), size);
    qint64 got = 0;
    while (got < size) {
        const qint64 read = file.read(bytes.data() + got, size - got);
        if (read < 0) throw IoError("Cannot read " + path + ": " + file.errorString());
        if (read == 0) break;
        got += read;
    }
    // A file that changed while it was read gives what it held by then.
    if (got < size) bytes.truncate(got);
    if (!file.atEnd()) bytes += file.readAll();
    return bytes;
}

}  // namespace marivelt
