#pragma once

// The output hold of a shell, checked the same way against each SSH server the tests run.

#include "protocols/ssh/connection.h"
#include "protocols/ssh/ssh_test_support.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace marivelt::test {

// Collects the shell's output and notes when `disconnected` came.
struct ShellRecorder {
    explicit ShellRecorder(SSHConnection& connection) {
        QObject::connect(&connection, &SSHConnection::data_received, [this](const QByteArray& data) {
            EXPECT_FALSE(ended) << "output after disconnected";
            output += data;
            ++chunks;
        });
        QObject::connect(&connection, &SSHConnection::disconnected, [this] { ended = true; });
    }
    bool wait_for_end(int ms = 20000) {
        return QTest::qWaitFor([this] { return ended; }, ms);
    }
    QByteArray output;
    int chunks = 0;
    bool ended = false;
};

// A receiver that is behind holds the shell's output back: nothing more is handed on, the channel fills
// and stays full, and the server, its window shut, cannot write the rest; once the receiver has caught
// up, the whole output follows, in order. `marker` is a path the server's user may create, and that no
// other test uses.
inline void check_held_output_holds_the_server_back(SSHConnection& connection, const QString& marker) {
    ShellRecorder recorder(connection);
    ASSERT_EQ(connect_and_wait(connection), QString());
    connection.send("echo RE''ADY\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.output.contains("READY\r\n"); }, 10000));
    connection.hold_output(true);
    const qsizetype handed_on = recorder.output.size();
    // Far more than the channel, the window and the sockets between hold.
    connection.send(QStringLiteral("head -c 64000000 /dev/zero | tr '\\0' x; touch %1; echo; echo FLOOD''-END; exit\n")
                        .arg(marker)
                        .toUtf8());
    ASSERT_TRUE(QTest::qWaitFor([&] { return connection.shell_output_held_back(); }, 30000))
        << "the shell's channel full and no longer read";
    EXPECT_EQ(recorder.output.size(), handed_on) << "output handed on while held";
    EXPECT_EQ(run_remote(connection, "test -e " + marker + " && echo written || echo held"), "held\n");

    connection.hold_output(false);
    const bool ended = recorder.wait_for_end(60000);
    QFile::remove(marker);
    ASSERT_TRUE(ended);
    const QByteArray output = recorder.output.mid(handed_on);
    const qsizetype first = output.indexOf(QByteArray(1000, 'x'));
    ASSERT_GE(first, 0);
    qsizetype run = first;
    while (run < output.size() && output[run] == 'x') ++run;
    EXPECT_EQ(run - first, 64000000);
    EXPECT_TRUE(output.contains("\r\nFLOOD-END\r\n"));
}

}  // namespace marivelt::test
