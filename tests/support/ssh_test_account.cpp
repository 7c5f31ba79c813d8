/*
 * Sets up the local account that some SSH servers log in, then gives this instance a key of its
 * own in that account's authorized_keys. prepare() goes from account to password, home directory
 * and key pair, and authorises the key last. The destructor takes out the exact line prepare()
 * added. Both edits go through change_authorized_keys(), which holds a file lock because several
 * test processes share the one file.
 */
#include "support/ssh_test_account.h"

#include "support/forked_process.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marivelt::test {

namespace {

// Closes the descriptor, which also drops its lock.
struct LockedFile {
    int fd = -1;
    ~LockedFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

SshTestAccount::~SshTestAccount() {
    // The line is empty unless prepare() finished, so a failed or skipped setup leaves the file
    // untouched here.
    if (!_authorized_line.isEmpty()) change_authorized_keys({}, _authorized_line);
}

QString SshTestAccount::user() const {
    return QString::fromLatin1(SshdFixture::test_user);
}

QString SshTestAccount::password() const {
    return QString::fromLatin1(SshdFixture::test_password);
}

bool SshTestAccount::prepare(const QString& key_dir) {
    if (::geteuid() != 0) {
        _error = "this server logs in a test account, which only a root run can set up";
        return false;
    }
    const QByteArray name(SshdFixture::test_user);
    if (!getpwnam(name.constData())) {
        const ForkedProcess::Outcome added = ForkedProcess::run("useradd", {"-m", "-s", "/bin/bash", name});
        // Another test process may have created it meanwhile.
        if (!getpwnam(name.constData())) {
            _error = "useradd failed: " + QString::fromUtf8(added.output);
            return false;
        }
    }
    // The password is set on every run, also for an account that already existed, so password()
    // holds whoever created it. chpasswd reads "name:password" lines from its standard input.
    const ForkedProcess::Outcome chpasswd =
        ForkedProcess::run("chpasswd", {}, name + ":" + SshdFixture::test_password + "\n", 10000);
    if (chpasswd.exit_code != 0) {
        _error = "chpasswd failed: " + QString::fromUtf8(chpasswd.output);
        return false;
    }
    const passwd* entry = getpwnam(name.constData());
    if (!entry) {
        _error = "the test account vanished";
        return false;
    }
    _home = QString::fromLocal8Bit(entry->pw_dir);
    const QString ssh_dir = _home + "/.ssh";
    QDir().mkpath(ssh_dir);
    // Both servers refuse keys that others could have written.
    if (::chown(_home.toLocal8Bit().constData(), entry->pw_uid, entry->pw_gid) != 0 ||
        ::chown(ssh_dir.toLocal8Bit().constData(), entry->pw_uid, entry->pw_gid) != 0 ||
        ::chmod(ssh_dir.toLocal8Bit().constData(), 0700) != 0) {
        _error = "cannot hand " + ssh_dir + " to the test account";
        return false;
    }

    _key_path = key_dir + "/client_ed25519";
    const ForkedProcess::Outcome keygen = ForkedProcess::run(
        "ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "marivelt-test-client", "-f", _key_path});
    QFile pub(_key_path + ".pub");
    if (keygen.exit_code != 0 || !pub.open(QIODevice::ReadOnly)) {
        _error = "ssh-keygen failed: " + QString::fromUtf8(keygen.output);
        return false;
    }
    // Trimming and adding one newline fixes the exact bytes of the entry, and the destructor later
    // searches for those same bytes.
    const QByteArray line = pub.readAll().trimmed() + "\n";
    if (!change_authorized_keys(line, {})) return false;
    _authorized_line = line;
    return true;
}

// Reads the whole file, edits it in memory and writes it back under one exclusive lock. Without
// the lock, two processes could both read the old text, and the later write would drop the other's
// key.
bool SshTestAccount::change_authorized_keys(const QByteArray& add, const QByteArray& remove) {
    const QString path = _home + "/.ssh/authorized_keys";
    const QByteArray native = QFile::encodeName(path);
    LockedFile file{::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    if (file.fd < 0 || ::flock(file.fd, LOCK_EX) != 0) {
        _error = "cannot open " + path;
        return false;
    }
    QByteArray text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(file.fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    if (!remove.isEmpty()) text.replace(remove, QByteArray());
    text += add;
    const passwd* entry = getpwnam(SshdFixture::test_user);
    // ftruncate() does not move the file offset. After reading 300 bytes, a write without the
    // lseek() would start at 300 and leave 300 zero bytes in front. The owner is set because root
    // may just have created the file.
    const bool written = ::ftruncate(file.fd, 0) == 0 && ::lseek(file.fd, 0, SEEK_SET) == 0 &&
                         ::write(file.fd, text.constData(), text.size()) == text.size() && entry &&
                         ::fchown(file.fd, entry->pw_uid, entry->pw_gid) == 0 && ::fchmod(file.fd, 0600) == 0;
    if (!written) _error = "cannot write " + path;
    return written;
}

}  // namespace marivelt::test
