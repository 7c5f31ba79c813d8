#include "utils/logger.h"

#include "utils/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

using namespace marivelt;

namespace {

QStringList read_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith('\n')) text.chop(1);
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// Captures what is written to the standard output (or another descriptor) while it lives.
class OutputCapture {
public:
    explicit OutputCapture(int fd = STDOUT_FILENO) : _fd(fd), _path(_dir.filePath("output.txt")) {
        flush_streams();
        _saved = ::dup(_fd);
        const int file = ::open(QFile::encodeName(_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, _fd);
        ::close(file);
    }
    ~OutputCapture() { restore(); }
    QStringList lines() {
        restore();
        return read_lines(_path);
    }

private:
    static void flush_streams() {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    void restore() {
        if (_saved < 0) return;
        flush_streams();
        ::dup2(_saved, _fd);
        ::close(_saved);
        _saved = -1;
    }
    int _fd;
    QTemporaryDir _dir;
    QString _path;
    int _saved = -1;
};

const QRegularExpression LINE(
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[(DEBUG|INFO|WARNING|ERROR|CRITICAL) *\] ([\w.]+): (.*)$)");

struct LoggerFixture : ::testing::Test {
    QTemporaryDir dir;
    QString log_path() const { return dir.filePath("logs/marivelt.log"); }
};

}  // namespace

TEST_F(LoggerFixture, DefaultLevelWritesInfoAndAboveIdenticallyToConsoleAndFile) {
    OutputCapture console;
    setup_logging(dir.filePath("logs"));
    const Logger log("marivelt.core.database");
    log.debug("hidden %d", 1);
    log.info("opened %s with %d rows, %.1f MB", QString("vault ż"), 3, 1.25);
    log.warning("careful");
    log.error("failed: %s", QByteArray("bytes"));
    const QStringList printed = console.lines();
    const QStringList filed = read_lines(log_path());
    EXPECT_EQ(printed, filed);
    ASSERT_EQ(filed.size(), 3);
    for (const QString& line : filed) EXPECT_TRUE(LINE.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(filed[0].endsWith("[INFO    ] marivelt.core.database: opened vault ż with 3 rows, 1.2 MB") ||
                filed[0].endsWith("[INFO    ] marivelt.core.database: opened vault ż with 3 rows, 1.3 MB"))
        << filed[0].toStdString();
    EXPECT_TRUE(filed[2].endsWith("[ERROR   ] marivelt.core.database: failed: bytes"));
}

TEST_F(LoggerFixture, LevelNamesArePaddedToEightCharacters) {
    setup_logging(dir.filePath("logs"), LogLevel::Debug);
    const Logger log("main");
    log.debug("m");
    log.info("m");
    log.warning("m");
    log.error("m");
    log.critical("m");
    const QStringList lines = read_lines(log_path());
    const QStringList expected = {" [DEBUG   ] main: m", " [INFO    ] main: m", " [WARNING ] main: m",
                                  " [ERROR   ] main: m", " [CRITICAL] main: m"};
    ASSERT_EQ(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].mid(19), expected[i]);
}

TEST_F(LoggerFixture, ChannelLevelsFollowTheLongestPrefix) {
    setup_logging(dir.filePath("logs"));
    set_channel_level("marivelt.protocols", LogLevel::Error);
    set_channel_level("marivelt.protocols.ssh.sftp", LogLevel::Debug);
    Logger("marivelt.protocols.ssh.connection").warning("dropped");
    Logger("marivelt.protocols.ssh.sftp").debug("kept");
    Logger("marivelt.protocolsx").info("kept too");
    const QStringList lines = read_lines(log_path());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("marivelt.protocols.ssh.sftp: kept"));
    EXPECT_TRUE(lines[1].endsWith("marivelt.protocolsx: kept too"));
}

TEST_F(LoggerFixture, ExceptionRecordDescribesTheErrorOnTheFollowingLines) {
    setup_logging(dir.filePath("logs"));
    try {
        throw StateError("Vault is locked — cannot decrypt");
    } catch (const std::exception& e) {
        Logger("marivelt.test").exception(e, "Could not open %s", QString("host"));
    }
    const QStringList lines = read_lines(log_path());
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("[ERROR   ] marivelt.test: Could not open host"));
    EXPECT_EQ(lines[1], "marivelt::StateError: Vault is locked — cannot decrypt");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].contains("logger_test.cpp:")) << lines[2].toStdString();
}

TEST_F(LoggerFixture, BadFormatIsLoggedInsteadOfThrowing) {
    setup_logging(dir.filePath("logs"));
    EXPECT_NO_THROW(Logger("marivelt.test").info("%d items", QString("not a number")));
    const QStringList lines = read_lines(log_path());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("%d items")) << lines[0].toStdString();
}

TEST_F(LoggerFixture, SecondSetupReplacesTheOutputs) {
    setup_logging(dir.filePath("first"));
    OutputCapture console;
    setup_logging(dir.filePath("second"));
    Logger("main").info("only once");
    const QStringList printed = console.lines();
    EXPECT_EQ(printed.filter("only once").size(), 1);
    EXPECT_TRUE(read_lines(dir.filePath("first/marivelt.log")).filter("only once").isEmpty());
    EXPECT_EQ(read_lines(dir.filePath("second/marivelt.log")).filter("only once").size(), 1);
    EXPECT_EQ(log_file_path(), dir.filePath("second/marivelt.log"));
}

TEST_F(LoggerFixture, QtMessagesAreBridgedAtWarningAndAbove) {
    setup_logging(dir.filePath("logs"), LogLevel::Debug);
    qDebug("qt debug line");
    qInfo("qt info line");
    qWarning("qt warning line");
    const QStringList lines = read_lines(log_path());
    ASSERT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines[0].endsWith("[WARNING ] qt: qt warning line"));
}

// A log that cannot be written stops nothing: what the file would have got goes to the
// standard error, after a warning there and on the console.
TEST_F(LoggerFixture, ALogFileThatCannotBeOpenedFallsBackToStandardErrorWithAWarning) {
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(QDir().mkpath(dir.filePath("logs/marivelt.log")));  // a folder where the file should be
    for (const QString& folder : {dir.filePath("not-a-folder"), dir.filePath("logs")}) {
        SCOPED_TRACE(folder.toStdString());
        QStringList console, errors;
        {
            OutputCapture out;
            OutputCapture err(STDERR_FILENO);
            EXPECT_NO_THROW(setup_logging(folder));
            Logger("marivelt.test.fallback").info("a record");
            console = out.lines();
            errors = err.lines();
        }
        const QString warning =
            "[WARNING ] marivelt.utils.logger: File logging disabled: could not open log files in " + folder;
        for (const QStringList& lines : {console, errors}) {
            ASSERT_EQ(lines.size(), 2) << lines.join("\n").toStdString();
            EXPECT_TRUE(lines[0].contains(warning)) << lines[0].toStdString();
            EXPECT_TRUE(lines[1].endsWith("[INFO    ] marivelt.test.fallback: a record")) << lines[1].toStdString();
        }
        EXPECT_TRUE(log_file_path().isEmpty());
    }
    // Standard error on the console's own file gets nothing twice.
    OutputCapture both;
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    setup_logging(dir.filePath("not-a-folder"));
    Logger("marivelt.test.fallback").info("one record");
    flush_logging();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(both.lines().filter("one record").size(), 1);
}

TEST_F(LoggerFixture, RotationUnderEightThreadsLosesAndSplitsNoLine) {
    setup_logging(dir.filePath("logs"), LogLevel::Critical);  // keeps the console quiet
    set_channel_level("marivelt.test.rotation", LogLevel::Debug);
    constexpr int threads = 8;
    constexpr int per_thread = 6000;  // about 7 MB in all: one rotation
    const std::string padding(100, 'x');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &padding] {
            const Logger log("marivelt.test.rotation");
            for (int i = 0; i < per_thread; ++i) log.info("t%d seq %06d %s", t, i, padding);
        });
    }
    for (auto& worker : workers) worker.join();

    EXPECT_TRUE(QFile::exists(log_path() + ".1"));
    EXPECT_FALSE(QFile::exists(log_path() + ".2"));
    std::map<int, int> next_seq;
    const QRegularExpression message("^t(\\d) seq (\\d{6}) x{100}$");
    for (const QString& path : {log_path() + ".1", log_path()}) {
        EXPECT_LT(QFileInfo(path).size(), LOG_ROTATE_BYTES);
        for (const QString& line : read_lines(path)) {
            const auto whole = LINE.match(line);
            ASSERT_TRUE(whole.hasMatch()) << line.toStdString();
            const auto parts = message.match(whole.captured(3));
            ASSERT_TRUE(parts.hasMatch()) << line.toStdString();
            const int t = parts.captured(1).toInt();
            ASSERT_EQ(parts.captured(2).toInt(), next_seq[t]) << "thread " << t;
            ++next_seq[t];
        }
    }
    for (int t = 0; t < threads; ++t) EXPECT_EQ(next_seq[t], per_thread) << "thread " << t;
}

TEST_F(LoggerFixture, AfterFourRotationsThreeOlderFilesRemain) {
    setup_logging(dir.filePath("logs"), LogLevel::Critical);
    set_channel_level("marivelt.test.rotation", LogLevel::Debug);
    const Logger log("marivelt.test.rotation");
    const std::string block(1024 * 1024, 'b');
    for (int i = 0; i < 20; ++i) log.info("%02d %s", i, block);  // four records per file
    for (const char* suffix : {"", ".1", ".2", ".3"}) {
        EXPECT_TRUE(QFile::exists(log_path() + suffix)) << suffix;
        EXPECT_LT(QFileInfo(log_path() + suffix).size(), LOG_ROTATE_BYTES) << suffix;
    }
    EXPECT_FALSE(QFile::exists(log_path() + ".4"));
    const QStringList newest = read_lines(log_path());
    ASSERT_FALSE(newest.isEmpty());
    EXPECT_TRUE(newest.last().contains(": 19 b"));
    EXPECT_TRUE(read_lines(log_path() + ".3").first().contains(": 04 b"));
}

// Runs inside a child process started by the permission tests, as another user.
TEST(LoggerChild, DISABLED_LogOnce) {
    const QString folder = qEnvironmentVariable("MARIVELT_LOG_CHILD_DIR");
    ASSERT_FALSE(folder.isEmpty());
    setup_logging(folder);
    Logger("marivelt.test.child").info("child record");
    flush_logging();
}

namespace {

// Starts the child test without the privileges to write what root made; as a
// normal user the owner's write permission is simply taken away.
QProcess* start_unprivileged_child(const QString& folder) {
    // The temporary folder above is owner-only; the other user must pass through it.
    QFile::setPermissions(QFileInfo(folder).absolutePath(), QFile::Permissions(0x7711));
    auto* child = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MARIVELT_LOG_CHILD_DIR", folder);
    child->setProcessEnvironment(env);
    const QStringList test_args = {"--gtest_also_run_disabled_tests", "--gtest_filter=LoggerChild.DISABLED_LogOnce"};
    if (::geteuid() == 0) {
        child->start("setpriv", QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                            QCoreApplication::applicationFilePath()} +
                                    test_args);
    } else {
        child->start(QCoreApplication::applicationFilePath(), test_args);
    }
    return child;
}

}  // namespace

TEST_F(LoggerFixture, UnwritableLogFileFallsBackToTheProcessIdName) {
    const QString folder = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile existing(QDir(folder).filePath("marivelt.log"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // Anyone may create files in the folder; only the owner may write marivelt.log.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
    ASSERT_TRUE(
        QFile::setPermissions(existing.fileName(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther |
                                                       (::geteuid() == 0 ? QFile::WriteOwner : QFile::Permissions())));
    std::unique_ptr<QProcess> child(start_unprivileged_child(folder));
    ASSERT_TRUE(child->waitForStarted());
    const qint64 pid = child->processId();  // setpriv execs the test in the same process
    ASSERT_TRUE(child->waitForFinished(30000));
    EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString();
    const QStringList own = QDir(folder).entryList({"marivelt-*.log"});
    ASSERT_EQ(own.size(), 1) << QDir(folder).entryList().join(",").toStdString();
    EXPECT_EQ(own.first(), QString("marivelt-%1.log").arg(pid));
    EXPECT_EQ(read_lines(QDir(folder).filePath(own.first())).filter("child record").size(), 1);
    EXPECT_EQ(QFileInfo(existing.fileName()).size(), 0);
}

TEST_F(LoggerFixture, NoWritableLogFileLeavesTheConsoleWithAWarning) {
    const QString folder = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther));
    std::unique_ptr<QProcess> child(start_unprivileged_child(folder));
    ASSERT_TRUE(child->waitForFinished(30000));
    const QString printed = QString::fromUtf8(child->readAllStandardOutput());
    EXPECT_EQ(child->exitCode(), 0) << printed.toStdString();
    EXPECT_TRUE(printed.contains(
        "[WARNING ] marivelt.utils.logger: File logging disabled: could not open log files in " + folder))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("[INFO    ] marivelt.test.child: child record"));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    QFile::setPermissions(folder, QFile::Permissions(0x7700));
}
