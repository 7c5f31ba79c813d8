/*
 * Opens a local file, accepts it only if the descriptor proves to be a regular file, and hands out
 * blocks from any offset. The size is taken once, at the open, and does not limit read_at(), which
 * returns what the file holds at the moment of the read. Reads go through pread, which leaves the
 * file position alone, so blocks may be asked for in any order.
 */
#include "protocols/sftp/local_source_file.h"

#include "protocols/sftp/local_file_error.h"
#include "protocols/sftp/name_bytes.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marivelt {

LocalSourceFile::LocalSourceFile(const QString& path) : _path(path) {
    const QByteArray encoded = NameBytes::encode_local(path);
    // Without O_NONBLOCK a FIFO would block here until some writer opened it.
    _fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (_fd < 0) throw LocalFileError(errno, "Cannot read " + path);
    struct stat status {};
    if (::fstat(_fd, &status) != 0) {
        // Kept aside because close() may overwrite errno.
        const int error = errno;
        ::close(_fd);
        throw LocalFileError(error, "Cannot read " + path);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(_fd);
        throw LocalFileError("Cannot read " + path + ": not a regular file");
    }
    _size = static_cast<qint64>(status.st_size);
}

LocalSourceFile::~LocalSourceFile() {
    if (_fd >= 0) ::close(_fd);
}

QByteArray LocalSourceFile::read_at(quint64 offset, quint32 length) const {
    QByteArray block(static_cast<qsizetype>(length), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < block.size()) {
        const ssize_t got = ::pread(_fd, block.data() + filled, static_cast<size_t>(block.size() - filled),
                                    static_cast<off_t>(offset + static_cast<quint64>(filled)));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw LocalFileError(errno, "Cannot read " + _path);
        }
        // End of file: the block is cut to what was read, down to an empty one when `offset` is
        // already past the end.
        if (got == 0) break;
        filled += got;
    }
    block.truncate(filled);
    return block;
}

}  // namespace marivelt
