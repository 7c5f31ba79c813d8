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

// Routine lines of every connect are debug lines; whatever else libssh reports at its warning level stays a
// warning.
TEST(SshLogBridge, RoutineLinesOfAConnectAreDebugAndTheRestStayWarnings) {
    const struct {
        int priority;
        const char* line;
        LogLevel level;
    } cases[] = {
        {SSH_LOG_WARNING, "socket_callback_connected: Socket connection callback: 1 (0)", LogLevel::Debug},
        {SSH_LOG_WARNING,
         "ssh_packet_userauth_failure: Access denied for 'none'. Authentication that can continue: publickey",
         LogLevel::Debug},
        {SSH_LOG_WARNING, "ssh_packet_global_request: Invalid SSH_MSG_GLOBAL_REQUEST packet", LogLevel::Debug},
        {SSH_LOG_WARNING, "ssh_global_request: Global request keepalive@openssh.com failed", LogLevel::Debug},
        {SSH_LOG_WARNING, "ssh_global_request: Global request tcpip-forward failed", LogLevel::Warning},
        {SSH_LOG_WARNING, "ssh_packet_channel_open_fail: Channel opening failure: channel 43 error (1) refused",
         LogLevel::Debug},
        {SSH_LOG_WARNING, "ssh_packet_unimplemented: Received SSH_MSG_UNIMPLEMENTED (sequence number 7)",
         LogLevel::Debug},
        {SSH_LOG_WARNING, "ssh_packet_userauth_failure: Access denied for 'password'. Authentication that can",
         LogLevel::Warning},
        {SSH_LOG_WARNING, "ssh_socket_exception_callback: Socket exception callback: 1 (104)", LogLevel::Warning},
        {SSH_LOG_WARNING, "host key mismatch", LogLevel::Warning},
        {SSH_LOG_PROTOCOL, "ssh_client_connection_callback: SSH server banner", LogLevel::Debug},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ssh_log_level_for(c.priority, c.line), c.level) << c.line;
    }
}
