#pragma once

#include "ui/connections/connections_page.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTest>

namespace marivelt::test {

// The window's Reconnect key (Ctrl+Shift+R) over a connections page shown as a window of its own,
// wired as the application wires it; press() types it into the focused widget.
class ReconnectKey {
public:
    explicit ReconnectKey(ConnectionsPage& page) : _shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+R")), &page) {
        _shortcut.setContext(Qt::WindowShortcut);
        QObject::connect(&_shortcut, &QShortcut::activated, &page, [&page] { page.reconnect_focused_session(); });
    }

    static void press(QWidget* focused) {
        QTest::keyClick(focused, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    }

private:
    QShortcut _shortcut;
};

}  // namespace marivelt::test
