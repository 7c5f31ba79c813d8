// The program started with its standard output going nowhere: a pipe whose reader is gone,
// as in `marivelt | head -c 200` once head has ended.
#include "build_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace {

QByteArray pipe_test_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts the program with standard output on a pipe that has no reader. The child only
// rearranges descriptors before exec: everything else is made before the fork.
pid_t start_into_a_closed_pipe(const QTemporaryDir& dir) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("XDG_DATA_HOME=", 0) != 0 && text.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
            text.rfind("QT_QPA_PLATFORM=", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back("XDG_DATA_HOME=" + QFile::encodeName(dir.filePath("data")).toStdString());
    environment.push_back("XDG_RUNTIME_DIR=" + QFile::encodeName(dir.filePath("runtime")).toStdString());
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    char program[] = MARIVELT_RUNTIME_DIR "/marivelt";
    char* argv[] = {program, nullptr};

    int ends[2];
    if (::pipe(ends) != 0) return -1;
    ::close(ends[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(program, argv, envp.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    return pid;
}

}  // namespace

TEST(BrokenPipes, LogLinesToAStandardOutputWithoutReaderDoNotEndTheProgram) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("runtime")));
    QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const pid_t pid = start_into_a_closed_pipe(dir);
    ASSERT_GT(pid, 0);
    // "Starting Marivelt…" went to the console before the file; the theme's line comes after it.
    const QString log = dir.filePath("data/marivelt/logs/marivelt.log");
    int status = 0;
    bool ended = false;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired(); QThread::msleep(20)) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (pipe_test_file(log).contains("Applied theme")) break;
    }
    if (!ended) {
        ::kill(pid, SIGTERM);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    EXPECT_FALSE(ended) << "ended with status " << status;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(pipe_test_file(log).contains("main: Starting Marivelt…"));
}
