/*
 * Checks how a message laid over a remote desktop view is broken into lines and boxed. The first
 * test calls the layout functions directly with short, long and unbreakable texts at several
 * widths. The second shows the same failure in a VNC and an RDP widget, repeats the layout with
 * the same functions, and compares the resulting box with the place of the widget's button.
 */
#include "ui/widgets/overlay_message.h"

#include "protocols/rdp/connection.h"
#include "protocols/vnc/connection.h"
#include "ui/remote_desktop/rdp_widget.h"
#include "ui/remote_desktop/vnc_widget.h"
#include "utils/worker_pool.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace marivelt;

namespace {

const QString kRdpFailure = QStringLiteral(
    "Error: Could not connect — no RDP service answered on this host and port, or it closed the connection.");

// The second test lays the message out with this font, so its box matches what the widgets draw
// only as long as they use the same family and size.
QFont overlay_message_font() {
    return QFont(QStringLiteral("JetBrains Mono"), 14);
}

}  // namespace

// A message wider than the view wraps inside it; one that fits stays one line; nothing is lost.
TEST(OverlayMessage, AMessageWiderThanTheViewWrapsInsideIt) {
    // `wraps` tells whether more than one line is expected. The last case has 120 letters without
    // a space, so it can only fit if the word itself is broken.
    const struct {
        const char* name;
        int width;
        QString text;
        bool wraps;
    } cases[] = {
        {"short message", 800, QStringLiteral("Connecting to 10.0.0.5:5900..."), false},
        {"failure, narrow", 640, kRdpFailure, true},
        {"failure, wide", 4000, kRdpFailure, false},
        {"a word longer than a line", 300, QStringLiteral("Error: ") + QString(120, QLatin1Char('x')), true},
    };
    const QFont font = overlay_message_font();
    const QFontMetricsF metrics(font);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = OverlayMessage::lines(c.text, font, c.width);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.size() > 1, c.wraps) << lines.join(QLatin1Char('|')).toStdString();
        QString rejoined;
        for (const QString& line : lines) {
            // Leaves 48 px of the view's width free of text: at a width of 640 a line may take at
            // most 592 px, at 300 at most 252.
            EXPECT_LE(metrics.horizontalAdvance(line) + 48, c.width) << line.toStdString();
            rejoined += line;
        }
        QString compact = c.text;
        // Spaces are taken out of both sides because a break may swallow the one it falls on: "a
        // b" split into "a" and "b" rejoins as "ab". Every other character must still be there, in
        // order.
        compact.remove(QLatin1Char(' '));
        rejoined.remove(QLatin1Char(' '));
        EXPECT_EQ(rejoined, compact) << "nothing of the message is lost";
        const QRectF box = OverlayMessage::box(lines, font, QSize(c.width, 400));
        EXPECT_GE(box.left(), 0);
        EXPECT_LE(box.right(), c.width);
    }
}

// Both remote-desktop views wrap a long failure and put Reconnect below all of its lines.
TEST(OverlayMessage, RemoteDesktopViewsPutReconnectBelowAWrappedMessage) {
    WorkerPool workers;
    VNCConnection vnc(workers, QStringLiteral("127.0.0.1"));
    RDPConnection rdp(QStringLiteral("127.0.0.1"), 3389, QStringLiteral("u"), QStringLiteral("p"));
    // Declared after the connections and the pool, so the widgets are destroyed first and never
    // outlive the connections they were given by pointer.
    std::unique_ptr<QWidget> views[] = {std::make_unique<VNCWidget>(&vnc), std::make_unique<RDPWidget>(&rdp)};
    for (const auto& view : views) {
        SCOPED_TRACE(view->metaObject()->className());
        view->resize(640, 480);
        QPushButton* button = nullptr;
        // show_overlay and reconnect_button are called on the concrete widget type, hence the two
        // casts. If neither matched, the button would stay null and the assertion below would stop
        // the test.
        if (auto* desktop = qobject_cast<VNCWidget*>(view.get())) {
            desktop->show_overlay(kRdpFailure, QStringLiteral("#f38ba8"), true);
            button = desktop->reconnect_button();
        } else if (auto* client = qobject_cast<RDPWidget*>(view.get())) {
            client->show_overlay(kRdpFailure, QStringLiteral("#f38ba8"), true);
            button = client->reconnect_button();
        }
        ASSERT_NE(button, nullptr);
        const QStringList lines = OverlayMessage::lines(kRdpFailure, overlay_message_font(), view->width());
        // With a single line, the check of the button's place would say nothing about wrapped
        // messages.
        ASSERT_GT(lines.size(), 1);
        const QRectF box = OverlayMessage::box(lines, overlay_message_font(), view->size());
        EXPECT_GE(button->y(), box.bottom()) << "the button covers the message";
        EXPECT_LE(button->geometry().bottom(), view->height());
    }
}
