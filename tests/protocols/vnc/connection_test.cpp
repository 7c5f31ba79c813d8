// VNCConnection against a real TigerVNC server (Xvnc) on 127.0.0.1.

#include "protocols/vnc/connection.h"

#include "protocols/clipboard_bridge.h"

#include "protocols/vnc/vnc_test_support.h"
#include "support/xvnc_fixture.h"
#include "ui/remote_desktop/vnc_widget.h"
#include "utils/worker_pool.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace marivelt {
namespace {

using test::XvncServer;

// Runs its tests against one password-less server that lives as long as the suite, so what one
// test leaves on the desktop, such as the root colour, is still there for the next. A failed start
// is kept as text and makes each test fail in SetUp, before its body runs. Worker pool and signal
// logs are new for each test.
class XvncOpenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _server = new XvncServer();
        QString failure;
        if (!_server->start(&failure)) {
            _start_failure = failure.toStdString();
        }
    }
    static void TearDownTestSuite() {
        delete _server;
        _server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(_start_failure.empty()) << _start_failure; }

    // Attaches both logs before connecting, so a title or frame sent during the handshake is not
    // missed. A failed connect is only recorded with EXPECT, as a fatal assertion cannot be used
    // in a function that returns a value; the caller then still gets the connection object.
    std::unique_ptr<VNCConnection> open(bool view_only = false) {
        auto connection =
            std::make_unique<VNCConnection>(_workers, "127.0.0.1", _server->port(), std::nullopt, view_only, true);
        _frames = std::make_unique<test::SignalLog>(connection.get(), &VNCConnection::frame_updated);
        _titles = std::make_unique<test::SignalLog>(connection.get(), &VNCConnection::title_changed);
        const auto failure = test::connect_and_wait(*connection);
        EXPECT_EQ(failure, std::nullopt);
        return connection;
    }

    // Waits for a frame whose pixel at (x, y) has the colour.
    bool wait_for_pixel(int x, int y, QRgb colour, int timeout_ms = 10000) {
        return QTest::qWaitFor(
            [&] {
                // The wait polls from the start, possibly before any frame has come, and last()
                // must not be called on an empty log.
                if (_frames->isEmpty()) return false;
                const QImage frame = _frames->last().at(0).value<QImage>();
                return frame.pixel(x, y) == colour;
            },
            timeout_ms);
    }

    static XvncServer* _server;
    static std::string _start_failure;
    WorkerPool _workers;
    std::unique_ptr<test::SignalLog> _frames;
    std::unique_ptr<test::SignalLog> _titles;
};

XvncServer* XvncOpenTest::_server = nullptr;
std::string XvncOpenTest::_start_failure;

TEST_F(XvncOpenTest, HandshakeGivesTheDesktopAndAFirstFrame) {
    auto connection = open();
    EXPECT_TRUE(connection->is_connected());
    EXPECT_EQ(connection->framebuffer_width(), 320);
    EXPECT_EQ(connection->framebuffer_height(), 240);
    ASSERT_EQ(_titles->size(), 1);
    EXPECT_TRUE(_titles->at(0).at(0).toString().contains("marivelt-test"));
    // Unlike the title, which must be there once the connect is done, the first frame may still be
    // on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_frames->isEmpty(); }, 10000));
    EXPECT_EQ(_frames->first().at(0).value<QImage>().size(), QSize(320, 240));
    test::SignalLog disconnects(connection.get(), &VNCConnection::disconnected);
    connection->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return disconnects.size() == 1; }, 10000));
}

// Each colour is waited for, since frames with the previous one may still arrive. The last value
// has three different channels: with red and blue swapped, #123456 would come out as #563412,
// while pure green would look right.
TEST_F(XvncOpenTest, RootColourArrivesAsTheSamePixels) {
    auto connection = open();
    // Three colours, so a swapped byte order or a wrong shift cannot pass.
    for (const auto& [name, colour] : std::vector<std::pair<QString, QRgb>>{
             {"#ff0000", qRgb(255, 0, 0)}, {"#00ff00", qRgb(0, 255, 0)}, {"#123456", qRgb(0x12, 0x34, 0x56)}}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(_server->run_x_client("xsetroot", {"-solid", name}));
        EXPECT_TRUE(wait_for_pixel(300, 200, colour));
    }
}

TEST_F(XvncOpenTest, DesktopShowsInTheWidget) {
    auto connection = open();
    // The widget is twice the 320x240 desktop in each direction and the pixel tested is its
    // centre. grab() paints the widget anew at each poll, so it need not be shown.
    VNCWidget widget(connection.get());
    widget.resize(640, 480);
    ASSERT_TRUE(_server->run_x_client("xsetroot", {"-solid", "#0000ff"}));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return widget.grab().toImage().pixelColor(320, 240) == QColor(Qt::blue); }, 10000));
}

TEST_F(XvncOpenTest, TypedKeysReachAProgramOnTheDesktop) {
    QTemporaryDir dir;
    const QString out = dir.filePath("typed.txt");
    QProcess xterm;
    xterm.setProcessEnvironment(_server->x_environment());
    // The first argument after the script becomes its $0, which is how the shell gets the output
    // path without quoting it into the script. `read` returns only at a newline, so nothing is
    // written before the whole line has been typed.
    xterm.start("xterm", {"-geometry", "40x5+0+0", "-e", "sh", "-c", "read line; printf '%s' \"$line\" > \"$0\"", out});
    ASSERT_TRUE(xterm.waitForStarted(15000));
    auto connection = open();
    // Keyboard focus follows the pointer on a server without a window manager.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return _server->run_x_client("sh", {"-c", "xwininfo -name sh | grep -q IsViewable"}, 2000);
        },
        10000));
    connection->send_pointer_event(20, 20, 0);
    test::ConnectOutcome typed;
    // The coroutine takes pointers as parameters instead of captures: parameters are copied into
    // its frame, while the lambda object is a temporary that is gone once this statement ends,
    // with the coroutine possibly still suspended.
    auto task = [](VNCConnection* c, test::ConnectOutcome* done) -> QCoro::Task<> {
        co_await c->send_typed_text(QString::fromUtf8("Hello, wörld 42\n"), 5);
        done->done = true;
    }(connection.get(), &typed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return typed.done; }, 10000));
    // The redirection creates the file empty before printf writes to it, so existing is not
    // enough; it must also have content.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(out) && QFile(out).size() > 0; }, 10000));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // No newline is expected: `read` consumes the typed one and printf '%s' adds none.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QString::fromUtf8("Hello, wörld 42"));
    xterm.kill();
    xterm.waitForFinished(2000);
}

TEST_F(XvncOpenTest, ClipboardTravelsBothWays) {
    auto connection = open();
    test::SignalLog received(connection.get(), &VNCConnection::clipboard_text_received);
    QProcess xclip;
    xclip.setProcessEnvironment(_server->x_environment());
    // With -quiet xclip stays in the foreground, so this process owns the selection and must keep
    // running while the text is fetched. It reads its input to the end first, hence the closed
    // write channel below.
    xclip.start("xclip", {"-quiet", "-selection", "clipboard"});
    ASSERT_TRUE(xclip.waitForStarted(15000));
    xclip.write("from the server");
    xclip.closeWriteChannel();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Looks through everything received, so other clipboard texts arriving before or after
            // do not matter.
            for (const auto& item : received) {
                if (item.at(0).toString() == "from the server") return true;
            }
            return false;
        },
        10000));
    xclip.kill();
    xclip.waitForFinished(2000);

    ASSERT_TRUE(connection->send_client_cut_text(QString::fromUtf8("to the server é")));
    QString pasted;
    // The text may not have reached the desktop's selection yet, so each poll starts a new xclip
    // to read it again. `pasted` keeps the last answer for the failure message.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QProcess reader;
            reader.setProcessEnvironment(_server->x_environment());
            reader.start("xclip", {"-o", "-selection", "clipboard"});
            if (!reader.waitForFinished(3000)) return false;
            pasted = QString::fromUtf8(reader.readAllStandardOutput());
            return pasted == QString::fromUtf8("to the server é");
        },
        10000))
        << pasted.toStdString();
}

TEST_F(XvncOpenTest, BridgeSharesTheClipboardWithTheDesktop) {
    auto connection = open();
    // From here the test touches only the two clipboards, and the bridge has to carry the text:
    // first from the application to the desktop, then back.
    ClipboardBridge bridge(connection.get(), "vnc");
    QGuiApplication::clipboard()->setText("copied here");
    QString pasted;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QProcess reader;
            reader.setProcessEnvironment(_server->x_environment());
            reader.start("xclip", {"-o", "-selection", "clipboard"});
            if (!reader.waitForFinished(3000)) return false;
            pasted = QString::fromUtf8(reader.readAllStandardOutput());
            return pasted == "copied here";
        },
        10000))
        << pasted.toStdString();

    QProcess xclip;
    xclip.setProcessEnvironment(_server->x_environment());
    xclip.start("xclip", {"-quiet", "-selection", "clipboard"});
    ASSERT_TRUE(xclip.waitForStarted(15000));
    xclip.write("copied there");
    xclip.closeWriteChannel();
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == "copied there"; }, 10000));
    xclip.kill();
    xclip.waitForFinished(2000);
    // The application's clipboard is shared by the whole process, so the text is not left for
    // later tests.
    QGuiApplication::clipboard()->clear();
}

// Has its own server because the password is an option of the server's start. Its length is
// exactly the eight characters that VNC authentication uses.
class XvncPasswordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        XvncServer::Options options;
        options.password = "secret12";
        _server = new XvncServer(options);
        QString failure;
        if (!_server->start(&failure)) _start_failure = failure.toStdString();
    }
    static void TearDownTestSuite() {
        delete _server;
        _server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(_start_failure.empty()) << _start_failure; }

    static XvncServer* _server;
    static std::string _start_failure;
    WorkerPool _workers;
};

XvncServer* XvncPasswordTest::_server = nullptr;
std::string XvncPasswordTest::_start_failure;

// A ninth character is ignored, so the longer password logs in, while the wrong one differs in the
// eighth and is refused.
TEST_F(XvncPasswordTest, VncAuthenticationAcceptsTheRightPasswordOnly) {
    struct Case {
        const char* name;
        std::optional<QString> password;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"right", QString("secret12"), true},
        {"nine characters, eight used", QString("secret12X"), true},
        {"wrong", QString("secret13"), false},
        {"none", std::nullopt, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        VNCConnection connection(_workers, "127.0.0.1", _server->port(), item.password);
        test::SignalLog errors(&connection, &VNCConnection::error);
        const auto failure = test::connect_and_wait(connection);
        if (item.accepted) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_TRUE(connection.is_connected());
            continue;
        }
        // Fatal, because the checks below dereference `failure`.
        ASSERT_TRUE(failure.has_value());
        EXPECT_FALSE(connection.is_connected());
        ASSERT_EQ(errors.size(), 1);
        const QString prefix = QString("Connection to 127.0.0.1:%1 failed: ").arg(_server->port());
        EXPECT_TRUE(errors.at(0).at(0).toString().startsWith(prefix));
        // With a wrong password the reason comes from the server, so its wording is not fixed
        // here; it only has to match between the signal and the connect's result. With no password
        // given, the client's own text is expected.
        if (item.password) {
            // The server's own reason, not a text of ours.
            EXPECT_FALSE(failure->empty());
            EXPECT_NE(*failure, "Authentication failed");
            EXPECT_EQ(errors.at(0).at(0).toString(), prefix + QString::fromStdString(*failure));
        } else {
            EXPECT_EQ(*failure, "VNC server requires a password");
        }
    }
}

}  // namespace
}  // namespace marivelt
