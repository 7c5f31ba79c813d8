// Key events as Polish and German layouts and the Control key give them to the widget,
// against what a program on a real TigerVNC desktop (xev) receives.

#include "protocols/vnc/connection.h"
#include "protocols/vnc/vnc_test_support.h"
#include "support/xvnc_fixture.h"
#include "ui/remote_desktop/vnc_widget.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace marivelt {
namespace {

using test::XvncServer;

constexpr unsigned kControlMask = 0x4;
constexpr unsigned kAltMask = 0x8;        // Mod1: where X servers put Alt_L and Alt_R
constexpr unsigned kWarmUpKeysym = 0x78;  // x, in every layout's base map

struct Press {
    unsigned state = 0;
    unsigned keysym = 0;
};

// The key presses xev has reported so far, in order.
std::vector<Press> presses_in(const QString& output) {
    static const QRegularExpression press(
        QStringLiteral(R"(KeyPress event,[^\n]*\n[^\n]*\n\s*state 0x([0-9a-f]+), keycode \d+ \(keysym 0x([0-9a-f]+))"));
    std::vector<Press> found;
    for (auto match = press.globalMatch(output); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        found.push_back({one.captured(1).toUInt(nullptr, 16), one.captured(2).toUInt(nullptr, 16)});
    }
    return found;
}

class DesktopKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvncServer::available() || QStandardPaths::findExecutable("xev").isEmpty()) {
            GTEST_SKIP() << "Xvnc or xev is not installed";
        }
        QString failure;
        ASSERT_TRUE(_server.start(&failure)) << failure.toStdString();
        _xev.setProcessEnvironment(_server.x_environment());
        _xev.start("xev", {"-geometry", "300x220+0+0", "-event", "keyboard"});
        ASSERT_TRUE(_xev.waitForStarted(15000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return _server.run_x_client("sh", {"-c", "xwininfo -name 'Event Tester' | grep -q IsViewable"}, 2000);
            },
            15000));
        _connection = std::make_unique<VNCConnection>(_workers, "127.0.0.1", _server.port());
        ASSERT_EQ(test::connect_and_wait(*_connection), std::nullopt);
        _widget = std::make_unique<VNCWidget>(_connection.get());
        // Keyboard focus follows the pointer on a desktop without a window manager.
        _connection->send_pointer_event(100, 100, 0);
        ASSERT_TRUE(wait_for_the_keymap()) << "no plain key arrived as itself; xev saw:\n" << _output.toStdString();
    }
    void TearDown() override {
        _widget.reset();
        if (_connection) _connection->close();
        if (_xev.state() != QProcess::NotRunning) {
            _xev.kill();
            _xev.waitForFinished(2000);
        }
    }

    void key(QEvent::Type type, int qt_key, const QString& text, Qt::KeyboardModifiers modifiers, quint32 scan_code) {
        QKeyEvent event(type, qt_key, modifiers, scan_code, 0, 0, text);
        QApplication::sendEvent(_widget.get(), &event);
    }

    // Waits for the next key press xev reports after the first `seen` ones.
    std::optional<Press> next_press(std::size_t seen, int timeout_ms = 30000) {
        std::optional<Press> result;
        const bool reported = QTest::qWaitFor(
            [&] {
                _output += QString::fromLocal8Bit(_xev.readAllStandardOutput());
                const std::vector<Press> presses = presses_in(_output);
                if (presses.size() > seen) result = presses[seen];
                return result.has_value();
            },
            timeout_ms);
        return reported ? result : std::nullopt;
    }

    // A key that reaches the server before its keymap is in place arrives with no keysym:
    // a plain key is typed until it arrives as itself, then the keys under test can go.
    bool wait_for_the_keymap() {
        QDeadlineTimer deadline(120000);
        while (!deadline.hasExpired()) {
            const std::size_t seen = presses_in(_output).size();
            _connection->send_key_event(true, kWarmUpKeysym);
            _connection->send_key_event(false, kWarmUpKeysym);
            const std::optional<Press> press = next_press(seen, 2000);
            if (press && press->keysym == kWarmUpKeysym) return true;
        }
        return false;
    }

    XvncServer _server;
    QProcess _xev;
    WorkerPool _workers;
    std::unique_ptr<VNCConnection> _connection;
    std::unique_ptr<VNCWidget> _widget;
    QString _output;
};

TEST_F(DesktopKeysTest, AltGrCharactersAndControlPunctuationArriveAsTyped) {
    struct Case {
        const char* name;
        int modifier_key;  // AltGr or Control, held around the key
        quint32 modifier_scan;
        int key;
        QString text;
        quint32 scan;
        std::set<unsigned> keysyms;  // the legacy keysym or the Unicode one
        bool control;
    };
    const QString nul(QChar(0));
    const std::vector<Case> cases = {
        {"Polish AltGr+a", Qt::Key_AltGr, 108, 0x104, QString::fromUtf8("ą"), 38, {0x1b1, 0x1000105}, false},
        {"Polish AltGr+e", Qt::Key_AltGr, 108, 0x118, QString::fromUtf8("ę"), 26, {0x1ea, 0x1000119}, false},
        {"Polish AltGr+l", Qt::Key_AltGr, 108, 0x141, QString::fromUtf8("ł"), 46, {0x1b3, 0x1000142}, false},
        {"Polish AltGr+s", Qt::Key_AltGr, 108, 0x15a, QString::fromUtf8("ś"), 39, {0x1b6, 0x100015b}, false},
        {"German AltGr+q", Qt::Key_AltGr, 108, Qt::Key_At, "@", 24, {0x40}, false},
        {"German AltGr+e", Qt::Key_AltGr, 108, 0x20ac, QString::fromUtf8("€"), 26, {0x20ac, 0x10020ac}, false},
        {"Ctrl+[", Qt::Key_Control, 37, Qt::Key_BracketLeft, "\x1b", 34, {0x5b}, true},
        {"Ctrl+\\", Qt::Key_Control, 37, Qt::Key_Backslash, "\x1c", 51, {0x5c}, true},
        {"Ctrl+]", Qt::Key_Control, 37, Qt::Key_BracketRight, "\x1d", 35, {0x5d}, true},
        {"Ctrl+/", Qt::Key_Control, 37, Qt::Key_Slash, "\x1f", 61, {0x2f}, true},
        {"Ctrl+2", Qt::Key_Control, 37, Qt::Key_2, nul, 11, {0x32}, true},
        {"Ctrl+6", Qt::Key_Control, 37, Qt::Key_6, "\x1e", 15, {0x36}, true},
        {"Ctrl+Space", Qt::Key_Control, 37, Qt::Key_Space, nul, 65, {0x20}, true},
    };
    // After the presses of the keymap's wait, one of which may still be on its way.
    std::size_t seen = presses_in(_output).size();
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const Qt::KeyboardModifiers held = item.control ? Qt::ControlModifier : Qt::GroupSwitchModifier;
        key(QEvent::KeyPress, item.modifier_key, "", held, item.modifier_scan);
        key(QEvent::KeyPress, item.key, item.text, held, item.scan);
        key(QEvent::KeyRelease, item.key, item.text, held, item.scan);
        key(QEvent::KeyRelease, item.modifier_key, "", Qt::NoModifier, item.modifier_scan);
        // Presses of modifiers come first: the one held, and any the server adds to reach the keysym.
        auto is_modifier = [](unsigned keysym) {
            return keysym == 0xffe1 || keysym == 0xffe2 || keysym == 0xffe3 || keysym == 0xfe03;
        };
        std::optional<Press> press;
        do {
            press = next_press(seen);
            ASSERT_TRUE(press.has_value()) << "xev saw:\n" << _output.toStdString();
            ++seen;
        } while (!item.keysyms.count(press->keysym) && (is_modifier(press->keysym) || press->keysym == kWarmUpKeysym));
        EXPECT_TRUE(item.keysyms.count(press->keysym)) << std::hex << press->keysym;
        EXPECT_EQ(press->state & kAltMask, 0u) << std::hex << press->state;
        EXPECT_EQ((press->state & kControlMask) != 0, item.control) << std::hex << press->state;
    }
}

}  // namespace
}  // namespace marivelt
