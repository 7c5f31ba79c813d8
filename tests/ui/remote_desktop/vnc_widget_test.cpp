/*
 * Feeds synthetic Qt events and frames to the VNC widget and compares what it sends with exact
 * lists of pointer and key events. A recording connection stands in for the server: frames go in
 * through it, and the widget's output is collected in its lists. One group of tests follows mouse
 * and wheel input through scaling and button masks, another follows keys from Qt codes to X11
 * keysyms. The rest look at the widget itself: its overlay, its painting and the change to another
 * connection.
 */
#include "ui/remote_desktop/vnc_widget.h"

#include "protocols/vnc/recording_connection.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <vector>

namespace marivelt {
namespace {

using Key = test::RecordingConnection::Key;
using Pointer = test::RecordingConnection::Pointer;

// Members are built in the order of their declaration and destroyed in reverse, so the widget goes
// first, then the connection it points to, then the pool.
class VNCWidgetTest : public ::testing::Test {
protected:
    VNCWidgetTest() : _connection(_workers), _widget(&_connection) {}

    // Delivers a plain picture and then runs pending events, so that the widget has taken the
    // frame in before the caller looks at it. The tests care about its size, not its colour.
    void frame(int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkGray);
        _connection.deliver_frame(image);
        QCoreApplication::processEvents();
    }

    // As in Qt, button is the one that changed and buttons is the state after the event: a release
    // of the left button passes LeftButton and then NoButton. sendEvent delivers directly, so the
    // result can be checked at once.
    void mouse(QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, position, _widget.mapToGlobal(position), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&_widget, &event);
    }

    // The angle is in Qt's eighths of a degree, where 120 is one notch of an ordinary wheel. The
    // pointer stays at (10, 10), which is why that position recurs in the expected lists.
    void wheel(QPoint angle, Qt::MouseButtons buttons = Qt::NoButton) {
        QWheelEvent event(QPointF(10, 10), _widget.mapToGlobal(QPointF(10, 10)), QPoint(), angle, buttons,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&_widget, &event);
    }

    // The scan code stands for the physical key and stays the same between press and release, even
    // when the Qt key text changes with Shift.
    void key(QEvent::Type type, int qt_key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             quint32 scan_code = 0, bool auto_repeat = false) {
        QKeyEvent event(type, qt_key, modifiers, scan_code, 0, 0, text, auto_repeat);
        QApplication::sendEvent(&_widget, &event);
    }

    WorkerPool _workers;
    test::RecordingConnection _connection;
    VNCWidget _widget;
};

TEST_F(VNCWidgetTest, PictureIsFittedAndClicksMapToFramebufferPixels) {
    _widget.resize(960, 1080);
    frame(1920, 1080);
    // The scale is the smaller of 960/1920 and 1080/1080, so 0.5. The picture becomes 960 by 540
    // and is centred with (1080 - 540) / 2 = 270 above it.
    EXPECT_EQ(_widget.display_rect(), QRect(0, 270, 960, 540));
    mouse(QEvent::MouseButtonPress, {480, 270}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonPress, {480, 100}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {2000, 2000}, Qt::RightButton, Qt::LeftButton);
    // Mask bits are 1 for left and 4 for right, so both give 5. The press at y = 100 lies above
    // the picture and is clamped to row 0; the release far outside is clamped to the last pixel,
    // (1919, 1079).
    const std::vector<Pointer> expected = {{960, 0, 1}, {960, 0, 5}, {1919, 1079, 1}};
    EXPECT_EQ(_connection.pointers, expected);
}

// Without a frame there is no size to scale by, so the position becomes (0, 0), but the event is
// still sent.
TEST_F(VNCWidgetTest, PointerBeforeTheFirstFrameGoesToTheOrigin) {
    _widget.resize(400, 300);
    mouse(QEvent::MouseMove, {200, 150}, Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(_connection.pointers.size(), 1u);
    EXPECT_EQ(_connection.pointers[0], (Pointer{0, 0, 0}));
}

TEST_F(VNCWidgetTest, DraggingCarriesTheButtonMaskUntilRelease) {
    _widget.resize(100, 100);
    frame(100, 100);
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    // Qt reports no changed button for a move, so the mask has to come from the set of buttons
    // that are down.
    mouse(QEvent::MouseMove, {20, 20}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {30, 30}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {30, 30}, Qt::LeftButton, Qt::NoButton);
    // The back button has no bit in the mask; the event still goes out, with mask 0.
    mouse(QEvent::MouseButtonPress, {30, 30}, Qt::BackButton, Qt::BackButton);
    const std::vector<Pointer> expected = {{10, 10, 1}, {20, 20, 1}, {30, 30, 1}, {30, 30, 0}, {30, 30, 0}};
    EXPECT_EQ(_connection.pointers, expected);
}

// A wheel click is a pair of pointer events, one with the wheel bit set (8 for up, 16 for down)
// and one without it. Buttons that are down stay in both: with the left button held, a click up is
// 9 and then 1.
TEST_F(VNCWidgetTest, TheWheelSendsOneClickPerNotchOfAngle) {
    _widget.resize(100, 100);
    frame(100, 100);
    wheel({0, 120});
    // -360 is three notches, so three pairs of 16 and 0.
    wheel({0, -360});
    wheel({120, 0});  // horizontal: ignored
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    // A high-resolution wheel: eight eighths of a notch make one click.
    for (int step = 0; step < 8; ++step) wheel({0, 15}, Qt::LeftButton);
    // Half a notch up, then down: turning back starts again from nothing.
    wheel({0, 60}, Qt::LeftButton);
    // The 60 left from the upward turn is dropped here, so this step leaves -60 and the next one
    // reaches -120, one click down. Had the rest been kept, the sum would go 60, 0, -60 and no
    // click would follow.
    wheel({0, -60}, Qt::LeftButton);
    wheel({0, -60}, Qt::LeftButton);
    const std::vector<Pointer> expected = {{10, 10, 8}, {10, 10, 0},  {10, 10, 16}, {10, 10, 0}, {10, 10, 16},
                                           {10, 10, 0}, {10, 10, 16}, {10, 10, 0},  {10, 10, 1}, {10, 10, 9},
                                           {10, 10, 1}, {10, 10, 17}, {10, 10, 1}};
    EXPECT_EQ(_connection.pointers, expected);
}

TEST_F(VNCWidgetTest, KeysymsOfSingleKeys) {
    struct Case {
        const char* name;
        int key;
        QString text;
        Qt::KeyboardModifiers modifiers;
        // Zero means that the key has no keysym and nothing can be sent for it.
        std::uint32_t keysym;
    };
    // Printable text decides the keysym. Characters up to 0xFF are their own keysym, as é is 0xE9;
    // others get 0x01000000 added, so ł (U+0142) becomes 0x01000142. With Control held, Qt's text
    // is a control character, so the key code is used instead, and Shift picks the case: 0x63 for
    // Ctrl+C, 0x43 with Shift. QString(QChar(0)) is one NUL character, not an empty text.
    const std::vector<Case> cases = {
        {"e acute", Qt::Key_Eacute, QString::fromUtf8("é"), Qt::NoModifier, 0xE9},
        {"l stroke", 0x0142, QString::fromUtf8("ł"), Qt::NoModifier, 0x01000142},
        {"keypad enter", Qt::Key_Enter, "\r", Qt::KeypadModifier, 0xFF0D},
        {"F12", Qt::Key_F12, "", Qt::NoModifier, 0xFFC9},
        {"Meta", Qt::Key_Meta, "", Qt::MetaModifier, 0xFFEB},
        {"space", Qt::Key_Space, " ", Qt::NoModifier, 0x20},
        {"Ctrl+C", Qt::Key_C, "\x03", Qt::ControlModifier, 0x63},
        {"Ctrl+Shift+C", Qt::Key_C, "\x03", Qt::ControlModifier | Qt::ShiftModifier, 0x43},
        {"Shift+Tab", Qt::Key_Backtab, "", Qt::ShiftModifier, 0xFF09},
        {"AltGr", Qt::Key_AltGr, "", Qt::GroupSwitchModifier, 0xFE03},
        {"AltGr+q on a German layout", Qt::Key_At, "@", Qt::GroupSwitchModifier, 0x40},
        {"Ctrl+[", Qt::Key_BracketLeft, "\x1b", Qt::ControlModifier, 0x5B},
        {"Ctrl+\\", Qt::Key_Backslash, "\x1c", Qt::ControlModifier, 0x5C},
        {"Ctrl+]", Qt::Key_BracketRight, "\x1d", Qt::ControlModifier, 0x5D},
        {"Ctrl+/", Qt::Key_Slash, "\x1f", Qt::ControlModifier, 0x2F},
        {"Ctrl+2", Qt::Key_2, QString(QChar(0)), Qt::ControlModifier, 0x32},
        {"Ctrl+6", Qt::Key_6, "\x1e", Qt::ControlModifier, 0x36},
        {"Ctrl+Space", Qt::Key_Space, QString(QChar(0)), Qt::ControlModifier, 0x20},
        {"Ctrl+A umlaut without text", Qt::Key_Adiaeresis, "", Qt::ControlModifier, 0xE4},
        {"a control character without Control", Qt::Key_BracketLeft, "\x1b", Qt::NoModifier, 0},
        {"unknown key without text", Qt::Key_VolumeUp, "", Qt::NoModifier, 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(VNCWidget::keysym_for(item.key, item.text, item.modifiers), item.keysym);
    }
}

// A server that gets a release for another keysym than the one pressed would keep the first key
// down. In the first case the release carries the text "a" (0x61), yet 0x41 has to be sent,
// because that is what the press sent for scan code 38.
TEST_F(VNCWidgetTest, EveryReleaseSendsTheKeysymItsPressSent) {
    struct Event {
        QEvent::Type type;
        int key;
        QString text;
        Qt::KeyboardModifiers modifiers;
        quint32 scan_code;
        // In the auto-repeat case the repeated release sends nothing, and the repeated press sends
        // the first keysym, 0x61, again although its text is now "A".
        bool auto_repeat = false;
    };
    constexpr auto P = QEvent::KeyPress;
    constexpr auto R = QEvent::KeyRelease;
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<Key> sent;
    };
    const std::vector<Case> cases = {
        {"Shift lifted before the letter",
         {{P, Qt::Key_Shift, "", Qt::ShiftModifier, 50},
          {P, Qt::Key_A, "A", Qt::ShiftModifier, 38},
          {R, Qt::Key_Shift, "", Qt::NoModifier, 50},
          {R, Qt::Key_A, "a", Qt::NoModifier, 38}},
         {{true, 0xFFE1}, {true, 0x41}, {false, 0xFFE1}, {false, 0x41}}},
        {"Shift pressed while the letter is down",
         {{P, Qt::Key_A, "a", Qt::NoModifier, 38},
          {P, Qt::Key_Shift, "", Qt::ShiftModifier, 50},
          {R, Qt::Key_A, "A", Qt::ShiftModifier, 38},
          {R, Qt::Key_Shift, "", Qt::NoModifier, 50}},
         {{true, 0x61}, {true, 0xFFE1}, {false, 0x61}, {false, 0xFFE1}}},
        {"Ctrl+C",
         {{P, Qt::Key_Control, "", Qt::ControlModifier, 37},
          {P, Qt::Key_C, "\x03", Qt::ControlModifier, 54},
          {R, Qt::Key_C, "\x03", Qt::ControlModifier, 54},
          {R, Qt::Key_Control, "", Qt::NoModifier, 37}},
         {{true, 0xFFE3}, {true, 0x63}, {false, 0x63}, {false, 0xFFE3}}},
        {"auto-repeat keeps the first keysym",
         {{P, Qt::Key_A, "a", Qt::NoModifier, 38},
          {R, Qt::Key_A, "a", Qt::NoModifier, 38, true},
          {P, Qt::Key_A, "A", Qt::ShiftModifier, 38, true},
          {R, Qt::Key_A, "A", Qt::ShiftModifier, 38}},
         {{true, 0x61}, {true, 0x61}, {false, 0x61}}},
        {"Tab reaches the desktop",
         {{P, Qt::Key_Tab, "\t", Qt::NoModifier, 23}, {R, Qt::Key_Tab, "\t", Qt::NoModifier, 23}},
         {{true, 0xFF09}, {false, 0xFF09}}},
        {"a key with no keysym sends nothing",
         {{P, Qt::Key_VolumeUp, "", Qt::NoModifier, 123}, {R, Qt::Key_VolumeUp, "", Qt::NoModifier, 123}},
         {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Only the recording is cleared. The widget itself is shared by the cases, so each case
        // has to lift the keys it pressed.
        _connection.keys.clear();
        for (const auto& event : item.events) {
            key(event.type, event.key, event.text, event.modifiers, event.scan_code, event.auto_repeat);
        }
        EXPECT_EQ(_connection.keys, item.sent);
    }
}

// Once focus is lost, the real release may go to another window, so the widget sends it on its
// own; otherwise Alt would stay down on the server.
TEST_F(VNCWidgetTest, LosingFocusReleasesHeldKeys) {
    key(QEvent::KeyPress, Qt::Key_Alt, "", Qt::AltModifier, 64);
    QFocusEvent focus_out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(&_widget, &focus_out);
    key(QEvent::KeyRelease, Qt::Key_Alt, "", Qt::NoModifier, 64);  // arrives nowhere near the server now
    // The first release comes from the loss of focus, the second from the late key event, for
    // which the widget still sends one.
    const std::vector<Key> expected = {{true, 0xFFE9}, {false, 0xFFE9}, {false, 0xFFE9}};
    EXPECT_EQ(_connection.keys, expected);
}

TEST_F(VNCWidgetTest, ReconnectButtonStaysInsideALowWidgetAndAsksForReconnect) {
    _widget.resize(300, 100);
    // A visible widget gets its resize event at once, so the button's position can be checked
    // straight after a resize.
    _widget.show();
    QSignalSpy requests(&_widget, &VNCWidget::reconnect_requested);
    _widget.show_overlay("Disconnected", QString("#f38ba8"), true);
    QPushButton* button = _widget.reconnect_button();
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isHidden());
    EXPECT_EQ(button->text(), "Reconnect");
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. The button has to end
    // at least 8 pixels above the lower edge, at 92 or higher up.
    EXPECT_LE(button->geometry().bottom() + 1, 100 - 8);
    EXPECT_EQ(button->x(), (300 - button->width()) / 2);
    button->click();
    EXPECT_EQ(requests.size(), 1);

    _widget.resize(300, 600);  // moves with the widget
    EXPECT_GT(button->y(), 300);
    _widget.clear_overlay();
    EXPECT_TRUE(button->isHidden());
    EXPECT_FALSE(_widget.overlay_text().has_value());
    // With the text alone no reconnect button is asked for, so the one made earlier must stay
    // hidden.
    _widget.show_overlay("Connecting to host:5900...");
    EXPECT_TRUE(button->isHidden());
}

// Counts paint events as they pass. Returning false lets the event go on to the widget, which
// still paints.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(VNCWidgetTest, ClearingAbsentOverlayDoesNotRepaint) {
    _widget.resize(200, 100);
    _widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&_widget));
    // The first paints have to be over before the counter is installed, or they would be counted
    // as caused by the clearing.
    QCoreApplication::processEvents();
    PaintCounter counter;
    _widget.installEventFilter(&counter);
    _widget.clear_overlay();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    _widget.show_overlay("Error");
    _widget.clear_overlay();
    // Updates are queued and Qt may merge them, so the check waits and asks for at least one
    // paint, not for an exact number.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 10000));
}

TEST_F(VNCWidgetTest, PaintingDrawsThePictureAndTheOverlayBox) {
    _widget.resize(200, 100);
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    _connection.deliver_frame(red);
    QCoreApplication::processEvents();
    QImage shot = _widget.grab().toImage();
    // The 10 by 10 picture is scaled by 10 to 100 by 100 and centred, so it covers x from 50 to
    // 149. The probes at 48 and 51 lie on either side of that edge.
    EXPECT_EQ(shot.pixelColor(100, 50), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(48, 50), QColor("#1e1e2e"));  // bar beside the picture
    EXPECT_EQ(shot.pixelColor(51, 50), QColor(Qt::red));
    _widget.show_overlay("Connecting");
    shot = _widget.grab().toImage();
    EXPECT_NE(shot.pixelColor(100, 50), QColor(Qt::red));
}

TEST_F(VNCWidgetTest, NewConnectionReplacesTheOldOnesFrames) {
    _widget.resize(100, 100);
    frame(100, 50);
    test::RecordingConnection next(_workers);
    _widget.set_connection(&next);
    EXPECT_EQ(_widget.display_rect(), QRect(0, 25, 100, 50));  // the last picture stays
    // Had this frame been accepted, the rectangle would have become the full 100 by 100.
    frame(10, 10);                                             // from the old connection: ignored
    EXPECT_EQ(_widget.display_rect(), QRect(0, 25, 100, 50));
    // The pixels are left unset, as only the size of the picture matters here.
    QImage square(100, 100, QImage::Format_RGB32);
    next.deliver_frame(square);
    QCoreApplication::processEvents();
    EXPECT_EQ(_widget.display_rect(), QRect(0, 0, 100, 100));
    mouse(QEvent::MouseMove, {5, 5}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(next.pointers.size(), 1u);
    EXPECT_TRUE(_connection.pointers.empty());
}

}  // namespace
}  // namespace marivelt
