/*
 * Puts new contents into a temporary in the target's own folder and renames it over the target
 * once they are whole. The constructor settles the final path, the old file's mode and the open
 * descriptor; write() appends to it, and commit() closes it and either renames at once or passes
 * both paths to a batch. The destructor goes by _committed, so an exception at any step before
 * that flag is set gets the temporary removed.
 */
#include "protocols/sftp/local_replacing_file.h"

#include "protocols/sftp/local_file_error.h"
#include "protocols/sftp/local_replacements.h"
#include "protocols/sftp/name_bytes.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marivelt {

LocalReplacingFile::LocalReplacingFile(const QString& target) : _target(target) {
    struct stat status {};
    if (::lstat(NameBytes::encode_local(_target).constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
        const QString named = QFileInfo(_target).canonicalFilePath();
        // A dangling link has no canonical path; _target then stays the link's own path, and the
        // rename puts a new file where the link was.
        if (!named.isEmpty()) _target = named;
    }
    if (::stat(NameBytes::encode_local(_target).constData(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) throw LocalFileError("Cannot write " + target + ": not a regular file");
        _replacing = true;
        _mode = status.st_mode & 07777;
    }
    // A bare name gives -1: mid(0) is then the whole name and left(0) is empty, so the temporary
    // goes to the current folder.
    const qsizetype slash = _target.lastIndexOf('/');
    // "." and ".part-xxxxxxxx" add 15 bytes; names may hold 255, so a long one is cut, by bytes.
    QByteArray name = NameBytes::encode_local(_target.mid(slash + 1));
    // The cut may split a multi-byte character; decode_local keeps the leftover bytes as they are,
    // so the name still encodes to 240 bytes.
    if (name.size() > 255 - 15) name.truncate(255 - 15);
    _temporary = _target.left(slash + 1) + "." + NameBytes::decode_local(name) + ".part-" +
                 QUuid::createUuid().toString(QUuid::Id128).left(8);
    // A replacement starts private and takes the old mode at commit; a new file gets the usual one.
    _fd = ::open(NameBytes::encode_local(_temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                 _replacing ? 0600 : 0666);
    if (_fd < 0) throw LocalFileError(errno, "Cannot write " + target);
}

LocalReplacingFile::~LocalReplacingFile() {
    if (_fd >= 0) ::close(_fd);
    if (!_committed) ::unlink(NameBytes::encode_local(_temporary).constData());
}

void LocalReplacingFile::write(const QByteArray& data) {
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t put = ::write(_fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw LocalFileError(errno, "Cannot write " + _target);
        }
        written += put;
    }
}

void LocalReplacingFile::commit(LocalReplacements* batch) {
    if (_replacing && batch) {
        if (::fchmod(_fd, _mode) != 0) throw LocalFileError(errno, "Cannot write " + _target);
        const int closed = ::close(_fd);
        // Cleared before the result is looked at, so the destructor does not close the same number
        // again.
        _fd = -1;
        if (closed != 0) throw LocalFileError(errno, "Cannot write " + _target);
        batch->add(_temporary, _target);
        _committed = true;  // the batch owns the temporary now
        return;
    }
    if (_replacing && (::fchmod(_fd, _mode) != 0 || ::fdatasync(_fd) != 0)) {
        throw LocalFileError(errno, "Cannot write " + _target);
    }
    const int closed = ::close(_fd);
    _fd = -1;
    if (closed != 0) throw LocalFileError(errno, "Cannot write " + _target);
    if (::rename(NameBytes::encode_local(_temporary).constData(), NameBytes::encode_local(_target).constData()) != 0) {
        throw LocalFileError(errno, "Cannot write " + _target);
    }
    _committed = true;
}

}  // namespace marivelt
