/*
 * Sends key presses to a terminal widget and compares the bytes it emits through input_ready with
 * a table of expected sequences. Each table row gets a widget of its own, so neither a mode nor a
 * selection left by one key reaches the next. A second test puts two widgets under one parent, to
 * see Tab leave as input while the focus stays where it is.
 */
#include "ui/connections/terminal/terminal_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>

using namespace marivelt;

namespace {

struct KeyCase {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    bool app_cursor;
    QByteArray expected;  // empty: nothing is sent
};

// sendEvent() runs the key handler before it returns, so the spy already holds what the key
// emitted and no event loop is needed. The result has one entry per emission, which lets the
// caller tell one signal from several.
QList<QByteArray> press(TerminalWidget& widget, const KeyCase& c) {
    QSignalSpy spy(&widget, &TerminalWidget::input_ready);
    QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
    QApplication::sendEvent(&widget, &event);
    QList<QByteArray> out;
    for (const auto& args : spy) out << args.at(0).toByteArray();
    return out;
}

}  // namespace

TEST(TerminalKeys, KeysSendTheBytesAShellExpects) {
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    const Qt::KeyboardModifiers ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;
    // A modified cursor key carries 1 plus Shift 1, Alt 2 and Ctrl 4 as its parameter: Alt+Left
    // gives 1;3 and Ctrl+Up 1;5, the latter in application cursor mode too. Ctrl+Space needs
    // QByteArray(1, '\0'), because a plain literal would end at the NUL and mean that nothing is
    // sent.
    const QList<KeyCase> table = {
        {Qt::Key_A, none, "a", false, "a"},
        {Qt::Key_C, ctrl, "\x03", false, "\x03"},
        {Qt::Key_Z, ctrl, "\x1a", false, "\x1a"},
        {Qt::Key_F, ctrl_shift, "", false, "\x06"},
        {Qt::Key_C, ctrl_shift, "", false, ""},
        {Qt::Key_X, alt, "x", false, "\x1bx"},
        {Qt::Key_Left, alt, "", false, "\x1b[1;3D"},
        {Qt::Key_F1, alt, "", false, "\x1bOP"},
        {Qt::Key_Up, none, "", false, "\x1b[A"},
        {Qt::Key_Up, none, "", true, "\x1bOA"},
        {Qt::Key_Home, none, "", true, "\x1bOH"},
        {Qt::Key_End, none, "", false, "\x1b[F"},
        {Qt::Key_Up, ctrl, "", true, "\x1b[1;5A"},
        {Qt::Key_Right, ctrl, "", false, "\x1b[1;5C"},
        {Qt::Key_Up, shift, "", true, "\x1b[1;2A"},
        {Qt::Key_Up, shift, "", false, ""},  // selects instead
        {Qt::Key_Insert, none, "", true, "\x1b[2~"},
        {Qt::Key_Delete, none, "", false, "\x1b[3~"},
        {Qt::Key_PageUp, none, "", false, "\x1b[5~"},
        {Qt::Key_F5, none, "", false, "\x1b[15~"},
        {Qt::Key_F12, none, "", false, "\x1b[24~"},
        {Qt::Key_Tab, none, "\t", false, "\t"},
        {Qt::Key_Backtab, shift, "", false, "\x1b[Z"},
        {Qt::Key_Return, none, "\r", false, "\r"},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", false, "\r"},
        {Qt::Key_Escape, none, "\x1b", false, "\x1b"},
        {Qt::Key_Backspace, none, "\x08", false, "\x7f"},
        {Qt::Key_Backspace, ctrl, "", false, "\x1b\x7f"},
        {Qt::Key_Space, ctrl, "", false, QByteArray(1, '\0')},
        {Qt::Key_Shift, shift, "", false, ""},
        {Qt::Key_K, ctrl_shift, "", false, ""},
        {Qt::Key_unknown, none, "\xc5\xbc", false, "\xc5\xbc"},
    };
    for (const KeyCase& c : table) {
        TerminalWidget widget;
        if (c.app_cursor) widget.feed("\x1b[?1h");
        const QList<QByteArray> sent = press(widget, c);
        // Joining hides how many signals there were, so the count is checked on its own below.
        const QByteArray joined = sent.isEmpty() ? QByteArray() : sent.join();
        // Hex keeps control bytes and NUL readable in a failure message.
        EXPECT_EQ(joined.toHex(' ').toStdString(), c.expected.toHex(' ').toStdString())
            << "key " << std::hex << c.key << " modifiers " << int(c.modifiers) << " decckm " << c.app_cursor;
        EXPECT_LE(sent.size(), 1);
    }
}

TEST(TerminalKeys, TabIsNotTakenForFocusChanges) {
    QWidget parent;
    auto* widget = new TerminalWidget(80, 24, QStringLiteral("JetBrains Mono"), 13, 10000, 3, &parent);
    auto* other = new TerminalWidget(80, 24, QStringLiteral("JetBrains Mono"), 13, 10000, 3, &parent);
    // Shown with its parent, the second widget is a real candidate for Tab to move to.
    parent.show();
    widget->setFocus();
    QSignalSpy spy(widget, &TerminalWidget::input_ready);
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QApplication::sendEvent(widget, &event);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toByteArray(), QByteArray("\t"));
    EXPECT_FALSE(other->hasFocus());
}
