#include "ui/widgets/reconnect_overlay.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

const QString LOGIN_FAILURE = QStringLiteral(
    "Connection to build-server-07.example.internal failed: Authentication failed: the server refused the "
    "password for marivelt-test (methods left: publickey,keyboard-interactive)");

}  // namespace

// A message wider than the host wraps inside it; one that fits stays a single line.
TEST(ReconnectOverlay, AMessageWiderThanTheHostWrapsInsideIt) {
    const struct {
        const char* name;
        int width;
        QString text;
        bool wraps;
    } cases[] = {
        {"short message", 800, QStringLiteral("Connecting to 10.0.0.5:22..."), false},
        {"failed login, narrow", 420, LOGIN_FAILURE, true},
        {"failed login, wide", 4000, LOGIN_FAILURE, false},
        {"a word longer than a line", 300, QStringLiteral("Error: ") + QString(120, QLatin1Char('x')), true},
    };
    QFont font(QStringLiteral("JetBrains Mono"));
    QFont message = font;
    message.setPointSize(14);
    const QFontMetricsF metrics(message);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        host.resize(c.width, 400);
        ReconnectOverlay overlay(host, {font});
        overlay.show(c.text, QString(), true);
        const QStringList lines = overlay.lines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.size() > 1, c.wraps) << lines.join(QLatin1Char('|')).toStdString();
        QString rejoined;
        for (const QString& line : lines) {
            // The box's padding (24 px a side) and a margin to the edges stay inside the host.
            EXPECT_LE(metrics.horizontalAdvance(line) + 48, c.width) << line.toStdString();
            rejoined += line;
        }
        QString compact = c.text;
        compact.remove(QLatin1Char(' '));
        rejoined.remove(QLatin1Char(' '));
        EXPECT_EQ(rejoined, compact) << "nothing of the message is lost";

        // The button sits below the box of all the lines.
        const qreal box_bottom =
            (host.height() + metrics.height() + (lines.size() - 1) * metrics.lineSpacing()) / 2 + 12;
        ASSERT_NE(overlay.reconnect_button(), nullptr);
        EXPECT_GE(overlay.reconnect_button()->y(), int(box_bottom));
    }
}
