#include "app/data_folder_lock.h"

#include "base/config.h"

#include <QDir>
#include <QFile>

#include <exception>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace marivelt {

DataFolderLock::DataFolderLock(const QString& data_dir) {
    try {
        ensure_private_folder(data_dir);
    } catch (const std::exception& failure) {
        _error = QString::fromUtf8(failure.what());
        return;
    }
#if defined(Q_OS_WIN)
    // Opened without sharing: a second open fails while this handle lives.
    const QString path = QDir::toNativeSeparators(QDir(data_dir).filePath(FILE_NAME));
    HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        _handle = handle;
        _state = State::Held;
    } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
        _state = State::HeldElsewhere;
    } else {
        _error = QStringLiteral("error %1").arg(::GetLastError());
    }
#else
    const QByteArray path = QFile::encodeName(QDir(data_dir).filePath(FILE_NAME));
    // Close-on-exec: a program started from here must not keep the folder locked after the
    // instance has ended. A lock file that may only be read still takes the lock.
    _fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (_fd < 0) _fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (_fd < 0) {
        _error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // An flock lock belongs to this open file: no other descriptor's close drops it.
    int locked = -1;
    while ((locked = ::flock(_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) {
        _state = State::Held;
        return;
    }
    const int error = errno;
    ::close(_fd);
    _fd = -1;
    if (error == EWOULDBLOCK) {
        _state = State::HeldElsewhere;
    } else {
        _error = QString::fromLocal8Bit(std::strerror(error));
    }
#endif
}

DataFolderLock::~DataFolderLock() {
#if defined(Q_OS_WIN)
    if (_handle) ::CloseHandle(static_cast<HANDLE>(_handle));
#else
    if (_fd >= 0) ::close(_fd);
#endif
}

}  // namespace marivelt
