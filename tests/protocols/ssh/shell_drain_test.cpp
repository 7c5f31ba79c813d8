#include "protocols/ssh/connection.h"

#include "protocols/ssh/ssh_test_support.h"
#include "support/sshd_suite.h"
#include "utils/worker_pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <vector>

namespace marivelt {
namespace {

class ShellDrainTest : public test::SshdSuite {
protected:
    WorkerPool workers;
};

// Receivers keep what they were handed, and the first of them turn the event loop while they look
// at it, as one that asks the user something does, and have the next piece read meanwhile: neither
// a kept piece nor the one in hand changes when the shell's next output is read, and all of it
// arrives once, in order.
TEST_F(ShellDrainTest, OutputHandedOnStaysAsItWasWhileTheNextIsRead) {
    SSHConnection connection(test::key_parameters(*sshd), workers);
    std::vector<QByteArray> kept;
    std::vector<QByteArray> copies;  // deep copies made on arrival
    int nested = 0;
    bool changed_in_hand = false;
    bool ended = false;
    QObject::connect(&connection, &SSHConnection::data_received, [&](const QByteArray& data) {
        const QByteArray copy(data.constData(), data.size());
        kept.push_back(data);
        copies.push_back(copy);
        if (nested > 0 || kept.size() > 8) return;
        ++nested;
        const size_t arrived = kept.size();
        // A hold let go asks for the next drain now: on a loaded machine the whole output may be in
        // before the first piece is handed on, and then no new arrival would ask for one.
        connection.hold_output(true);
        connection.hold_output(false);
        QElapsedTimer waited;
        waited.start();
        while (kept.size() == arrived && !ended && waited.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        --nested;
        if (data != copy) changed_in_hand = true;
    });
    QObject::connect(&connection, &SSHConnection::disconnected, [&] { ended = true; });
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    connection.send("exec seq 1 300000\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60000));

    EXPECT_FALSE(changed_in_hand) << "the piece in a receiver's hand was overwritten by the next read";
    QByteArray output, expected_output;
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], copies[i]) << "kept piece " << i << " changed";
        output += copies[i];
    }
    for (int i = 1; i <= 300000; ++i) expected_output += QByteArray::number(i) + "\r\n";
    const qsizetype at = output.indexOf("1\r\n2\r\n3\r\n");
    ASSERT_GE(at, 0);
    EXPECT_EQ(output.mid(at), expected_output);
}

}  // namespace
}  // namespace marivelt
