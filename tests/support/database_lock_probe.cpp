#include "support/database_lock_probe.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace marivelt::testing {

namespace {

// SQLite's lock bytes of a database file: the shared range follows the pending byte
// and the reserved byte, one gibibyte into the file.
constexpr off_t PENDING_BYTE = 0x40000000;
constexpr off_t SHARED_FIRST = PENDING_BYTE + 2;
constexpr off_t SHARED_SIZE = 510;

enum ProbeExit { LOCKABLE = 0, HELD = 1, FAILED = 2 };

}  // namespace

bool another_process_could_lock(const QString& database_path) {
    const QByteArray native = QFile::encodeName(database_path);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after fork() in a threaded process.
        const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) ::_exit(FAILED);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = SHARED_FIRST;
        lock.l_len = SHARED_SIZE;
        if (::fcntl(fd, F_GETLK, &lock) != 0) ::_exit(FAILED);
        ::_exit(lock.l_type == F_UNLCK ? LOCKABLE : HELD);
    }
    if (child < 0) return true;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return true;
    }
    return !(WIFEXITED(status) && WEXITSTATUS(status) == HELD);
}

}  // namespace marivelt::testing
