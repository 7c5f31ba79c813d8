#include "utils/session_spawn.h"

#include <QByteArray>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace marivelt {

namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
    posix_spawnattr_t attributes;
    Attributes() { posix_spawnattr_init(&attributes); }
    ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

}  // namespace

bool spawn_in_new_session(const QStringList& argv, QString* error) {
    auto fail = [error](int code) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    if (argv.isEmpty()) return fail(EINVAL);

    std::vector<QByteArray> encoded;
    encoded.reserve(argv.size());
    for (const QString& argument : argv) encoded.push_back(argument.toLocal8Bit());
    std::vector<char*> pointers;
    for (QByteArray& argument : encoded) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    FileActions files;
    int status = posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    if (status == 0) status = posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
    if (status == 0) status = posix_spawn_file_actions_adddup2(&files.actions, 1, 2);
    // Whatever this process holds open (sockets, the database, the log) stays here,
    // close-on-exec or not.
    if (status == 0) status = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
    if (status != 0) return fail(status);

    Attributes attributes;
    status = posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID);
    if (status != 0) return fail(status);

    pid_t pid = 0;
    status = posix_spawn(&pid, pointers.front(), &files.actions, &attributes.attributes, pointers.data(), environ);
    if (status != 0) return fail(status);

    // The child stays our child, so whatever it starts has a living parent; reap it
    // when it ends rather than leave a zombie for the rest of the run.
    std::thread([pid] {
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace marivelt
