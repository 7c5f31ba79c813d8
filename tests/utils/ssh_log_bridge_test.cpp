#include "utils/ssh_log_bridge.h"

#include "utils/logger.h"

#include <QFile>
#include <QTemporaryDir>

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <thread>

using namespace marivelt;

namespace {

QString read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

TEST(SshLogBridge, PassesWarningsOfTheThreadsThatInstalledIt) {
    QTemporaryDir dir;
    setup_logging(dir.path(), LogLevel::Debug);
    std::thread bridged([] {
        install_ssh_log_bridge();
        _ssh_log(SSH_LOG_WARNING, "bridged_fn", "host key mismatch %d", 7);
        _ssh_log(SSH_LOG_PROTOCOL, "bridged_fn", "protocol chatter");
        _ssh_log(SSH_LOG_FUNCTIONS, "bridged_fn", "function trace");
    });
    bridged.join();
    std::thread plain([] { _ssh_log(SSH_LOG_WARNING, "plain_fn", "not bridged"); });
    plain.join();

    const QString text = read_all(dir.filePath("marivelt.log"));
    EXPECT_TRUE(text.contains("[WARNING ] libssh: bridged_fn: host key mismatch 7")) << text.toStdString();
    EXPECT_FALSE(text.contains("chatter"));
    EXPECT_FALSE(text.contains("function trace"));
    EXPECT_FALSE(text.contains("not bridged"));
}
