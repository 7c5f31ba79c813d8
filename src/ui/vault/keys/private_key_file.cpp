#include "ui/vault/keys/private_key_file.h"

#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace marivelt {

namespace {

#ifndef Q_OS_WIN
IoError system_error(const char* step, int error) {
    return IoError(std::string(step) + ": " + std::strerror(error));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd;
};

// Removes a temporary file when the write that made it fails.
class RemovedUnlessKept {
public:
    explicit RemovedUnlessKept(QByteArray path) : _path(std::move(path)) {}
    ~RemovedUnlessKept() {
        if (!_kept) ::unlink(_path.constData());
    }
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
    void keep() { _kept = true; }

private:
    QByteArray _path;
    bool _kept = false;
};
#endif

}  // namespace

void PrivateKeyFile::write(const QString& path, const QByteArray& bytes) {
#ifdef Q_OS_WIN
    // No POSIX modes there: the file takes the folder's access rules.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw IoError(file.errorString());
#else
    // Written whole beside the target and renamed over it: an interruption leaves the
    // earlier file as it was, never an empty or cut one, and a temporary from mkstemp
    // has mode 0600 from its creation whatever the umask.
    // A link chosen as the name is followed, as writing through it would: the file it
    // names is the one replaced, and the link stays.
    const QFileInfo chosen(path);
    const QFileInfo target(chosen.isSymLink() ? chosen.symLinkTarget() : chosen.absoluteFilePath());
    QByteArray temporary =
        QFile::encodeName(target.absoluteDir().filePath(QStringLiteral(".%1.export-XXXXXX").arg(target.fileName())));
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) throw system_error("Cannot create the file", errno);
    RemovedUnlessKept removed(temporary);
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) throw system_error("Cannot restrict the file's permissions", errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw system_error("Cannot write the file", errno);
        }
        written += n;
    }
    if (::fsync(fd.get()) != 0) throw system_error("Cannot write the file", errno);
    if (::close(fd.release()) != 0) throw system_error("Cannot write the file", errno);
    if (::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        throw system_error("Cannot replace the file", errno);
    removed.keep();
    // The rename itself survives a crash once the folder is on disk too.
    const Descriptor folder(
        ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
#endif
}

}  // namespace marivelt
