#include "support/sshd_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace marivelt::test {
namespace {

// Set in the copy of this test that holds a server: where it tells its port and folder.
constexpr const char* HOLDER_FILE = "MARIVELT_SSHD_HOLDER_FILE";

enum class Port { LISTENING, REFUSED, UNANSWERED };

// A port is closed only when a connection to it is refused: a probe that runs out of time on a
// busy machine says nothing.
Port probe(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (socket.waitForConnected(10000)) {
        socket.abort();
        return Port::LISTENING;
    }
    return socket.error() == QAbstractSocket::ConnectionRefusedError ? Port::REFUSED : Port::UNANSWERED;
}

// The copy of the test that starts the server and then hangs, as a test stuck past its
// timeout does, until it is killed.
[[noreturn]] void hold_a_server(const QString& report_path) {
    SshdFixture sshd;
    QFile report(report_path + ".part");
    if (report.open(QIODevice::WriteOnly)) {
        report.write(sshd.start() ? QByteArray::number(sshd.port()) + ' ' + sshd.dir().toUtf8()
                                  : "error " + sshd.error().toUtf8());
        report.close();
        report.rename(report_path);
    }
    while (true) ::pause();
}

TEST(SshdFixtureTest, TheServerEndsWithAKilledTestProcess) {
    if (const QByteArray holder = qgetenv(HOLDER_FILE); !holder.isEmpty())
        hold_a_server(QString::fromLocal8Bit(holder));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString report_path = dir.filePath("holder");
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(HOLDER_FILE, report_path);
    holder.setProcessEnvironment(environment);
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=SshdFixtureTest.TheServerEndsWithAKilledTestProcess")});
    ASSERT_TRUE(holder.waitForStarted(30000)) << "the holding test process did not start";
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(report_path); }, 120000))
        << "the holding test process did not report its server";
    QFile report(report_path);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = report.readAll().split(' ');
    if (fields.value(0) == "error") {
        holder.kill();
        holder.waitForFinished(30000);
        GTEST_SKIP() << fields.mid(1).join(' ').toStdString();
    }
    ASSERT_EQ(fields.size(), 2);
    const int port = fields[0].toInt();
    ASSERT_EQ(probe(port), Port::LISTENING) << "the held server does not listen";

    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    ASSERT_TRUE(holder.waitForFinished(30000)) << "the holding test process did not end";
    const bool stopped = QTest::qWaitFor([port] { return probe(port) == Port::REFUSED; }, 30000);
    if (!stopped) {
        // Left behind: ended here, so that it does not hold its port and folder for good.
        QFile pid_file(QString::fromUtf8(fields[1]) + "/sshd.pid");
        if (pid_file.open(QIODevice::ReadOnly))
            ::kill(static_cast<pid_t>(pid_file.readAll().trimmed().toInt()), SIGTERM);
    }
    QDir(QString::fromUtf8(fields[1])).removeRecursively();
    EXPECT_TRUE(stopped) << "the sshd of a killed test process still listens on port " << port;
}

}  // namespace
}  // namespace marivelt::test
