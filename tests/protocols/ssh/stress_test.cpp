// Every kind of user of one connection at once: a shell streaming 50 MB to the GUI
// thread, the monitor's exec channel, an SFTP upload and a forwarded TCP stream, each on
// its own thread. Run it under ThreadSanitizer too (a build with -DMARIVELT_TSAN=ON).

#include "protocols/sftp/sftp_client.h"
#include "protocols/ssh/monitor.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_test_support.h"
#include "protocols/ssh/ssh_transport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace marivelt {
namespace {

TEST(SSHConnectionStress, ShellMonitorSftpAndTunnelShareOneConnection) {
    test::SshdFixture::Options options;
    options.extra_config << "RekeyLimit 16M";  // key re-exchanges in the middle of it all
    test::SshdFixture sshd(options);
    if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
    WorkerPool workers;
    SSHConnection connection(test::key_parameters(sshd), workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    std::shared_ptr<SSHTransport> transport = connection.transport();

    constexpr qint64 shell_bytes = 50 * 1024 * 1024;
    qint64 shell_marks = 0;
    bool shell_ended = false;
    QObject::connect(&connection, &SSHConnection::data_received,
                     [&](const QByteArray& data) { shell_marks += data.count('Q'); });
    QObject::connect(&connection, &SSHConnection::disconnected, [&] { shell_ended = true; });

    ServerMonitor monitor(transport, "stress");
    QSignalSpy samples(&monitor, &ServerMonitor::stats_updated);
    monitor.start();

    QTemporaryDir local;
    const QString source = local.path() + "/upload.bin";
    QByteArray upload_data(8 * 1024 * 1024, 'u');
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(upload_data);
    }
    // Joined on every way out of the test, an assertion or an exception included.
    std::string sftp_failure = "not run";
    std::jthread sftp([&] {
        try {
            SftpClient client(transport);
            client.upload(source, sshd.scratch_dir() + "/upload.bin", {});
            const QByteArray back = client.read_file(sshd.scratch_dir() + "/upload.bin", upload_data.size());
            sftp_failure = back == upload_data ? "" : "content differs";
        } catch (const std::exception& failure) {
            sftp_failure = failure.what();
        }
    });

    test::EchoServer echo;
    std::string tunnel_failure = "not run";
    std::jthread tunnel([&] {
        try {
            auto channel = transport->open_direct_tcpip("127.0.0.1", echo.port(), "127.0.0.1", 40000);
            QByteArray sent;
            for (int i = 0; sent.size() < 4 * 1024 * 1024; ++i) sent += QByteArray::number(i) + ";";
            // The channel may close first: the writer then ends with its failure instead of
            // taking the process down, and is joined however the reading ends.
            std::string write_failure;
            std::jthread writer([&] {
                try {
                    channel->write_all(sent);
                } catch (const std::exception& failure) {
                    write_failure = failure.what();
                }
            });
            struct CloseFirst {  // a writer still waiting for the window ends when its channel closes
                SSHChannel& channel;
                ~CloseFirst() { channel.close(); }
            } close_first{*channel};
            QByteArray received;
            while (received.size() < sent.size()) {
                const QByteArray part = channel->read(1 << 20, std::chrono::seconds(60));
                if (part.isEmpty()) break;
                received += part;
            }
            if (received.size() < sent.size()) channel->close();  // the stream ended early
            writer.join();
            channel->close();
            tunnel_failure = !write_failure.empty() ? write_failure : received == sent ? "" : "echo differs";
        } catch (const std::exception& failure) {
            tunnel_failure = failure.what();
        }
    });

    // 'Q' is written in octal so the echoed command line holds none. The shell's end closes the
    // connection, so it waits for a line that is sent once the transfer and the tunnel are done.
    connection.send("exec sh -c \"head -c " + QByteArray::number(shell_bytes) +
                    " /dev/zero | tr '\\0' '\\121'; read done\"\n");
    const bool printed = QTest::qWaitFor([&] { return shell_marks >= shell_bytes || shell_ended; }, 240000);
    sftp.join();
    tunnel.join();
    connection.send("\n");
    const bool ended = QTest::qWaitFor([&] { return shell_ended; }, 60000);
    monitor.stop();

    EXPECT_TRUE(printed) << "the shell's output: " << shell_marks << " of " << shell_bytes << " bytes came";
    EXPECT_TRUE(ended) << "the shell did not end after its last line";
    EXPECT_EQ(shell_marks, shell_bytes);
    EXPECT_EQ(sftp_failure, "");
    EXPECT_EQ(tunnel_failure, "");
    EXPECT_GE(samples.count(), 1);
    EXPECT_FALSE(connection.is_connected());
    connection.close();
}

}  // namespace
}  // namespace marivelt
