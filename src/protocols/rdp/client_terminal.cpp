/*
 * Gives a client a pseudo-terminal for its output and passes on what it writes. open() creates the
 * pair of descriptors and a notifier on the master end; each wake-up drains a bounded chunk and
 * emits it. drain() may also be called directly, to collect the last bytes after the client has
 * ended. close() releases everything, after which open() can run again.
 */
#include "protocols/rdp/client_terminal.h"

#include <QSocketNotifier>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace marivelt {

ClientTerminal::ClientTerminal(QObject* parent) : QObject(parent) {}

ClientTerminal::~ClientTerminal() {
    close();
}

bool ClientTerminal::open() {
#ifdef Q_OS_LINUX
    if (_master >= 0) return true;
    // O_NOCTTY keeps this from becoming our controlling terminal; O_CLOEXEC keeps the descriptor
    // out of started programs.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    // The child end can be opened only after grantpt and unlockpt have both succeeded.
    const char* name = ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
    const int child = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (child < 0) {
        ::close(master);
        return false;
    }
    // Bytes pass unchanged: no carriage return added to a line feed, nothing echoed.
    termios mode{};
    if (::tcgetattr(child, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(child, TCSANOW, &mode);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    _master = master;
    _child = child;
    _notifier = new QSocketNotifier(static_cast<qintptr>(master), QSocketNotifier::Read, this);
    QObject::connect(_notifier, &QSocketNotifier::activated, this, &ClientTerminal::on_readable);
    return true;
#else
    return false;
#endif
}

QByteArray ClientTerminal::drain(qint64 limit) {
    QByteArray bytes;
#ifdef Q_OS_LINUX
    char buffer[16 * 1024];
    while (_master >= 0 && bytes.size() < limit) {
        // Capped by what is left of the limit: 65536 bytes take at least four reads of 16384, and
        // none overshoots.
        const qint64 wanted = std::min<qint64>(static_cast<qint64>(sizeof buffer), limit - bytes.size());
        const ssize_t count = ::read(_master, buffer, static_cast<size_t>(wanted));
        if (count > 0) {
            bytes.append(buffer, static_cast<qsizetype>(count));
            continue;
        }
        // A signal interrupted the read before any byte arrived, so it is tried again.
        if (count < 0 && errno == EINTR) continue;
        break;  // nothing more for now (EAGAIN), or the terminal is gone
    }
#else
    Q_UNUSED(limit);
#endif
    return bytes;
}

void ClientTerminal::on_readable() {
    const QByteArray bytes = drain(kReadChunk);
    // Bytes beyond the chunk stay in the terminal and wake the notifier again.
    if (!bytes.isEmpty()) Q_EMIT output(bytes);
}

void ClientTerminal::close() {
#ifdef Q_OS_LINUX
    // The notifier goes before its descriptor is closed, or it would watch a number the system may
    // reuse.
    delete _notifier;
    _notifier = nullptr;
    if (_child >= 0) ::close(_child);
    if (_master >= 0) ::close(_master);
    _child = -1;
    _master = -1;
#endif
}

}  // namespace marivelt
