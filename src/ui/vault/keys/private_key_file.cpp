#include "ui/vault/keys/private_key_file.h"

#include "utils/errors.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <fcntl.h>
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
#endif

}  // namespace

void PrivateKeyFile::write(const QString& path, const QByteArray& bytes) {
#ifdef Q_OS_WIN
    // No POSIX modes there: the file takes the folder's access rules.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw IoError(file.errorString());
#else
    const QByteArray native = QFile::encodeName(path);
    Descriptor fd(::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (fd.get() < 0) throw system_error("Cannot open the file", errno);
    // The mode of open applies to new files only; an existing file keeps its own until this.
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
    if (::close(fd.release()) != 0) throw system_error("Cannot write the file", errno);
#endif
}

}  // namespace marivelt
