#include "ui/widgets/reconnect_overlay.h"

#include "base/constants.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/remote_desktop/rdp_widget.h"
#include "ui/remote_desktop/vnc_widget.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace marivelt;

namespace {

const QString LOGIN_FAILURE = QStringLiteral(
    "Connection to build-server-07.example.internal failed: Authentication failed: the server refused the "
    "password for marivelt-test (methods left: publickey,keyboard-interactive)");

// An empty colour is the view's default.
std::optional<QString> given(const QString& color) {
    return color.isEmpty() ? std::nullopt : std::optional<QString>(color);
}

// A session view as the connections page drives it.
struct View {
    const char* name;
    std::function<QWidget*(QWidget* parent)> build;
    std::function<void(QWidget*, const QString& text, const QString& color, bool reconnect)> show;
    std::function<void(QWidget*)> clear;
    std::function<std::optional<QString>(QWidget*)> text;
    std::function<QPushButton*(QWidget*)> button;
};

const View VIEWS[] = {
    {"terminal", [](QWidget* parent) { return new TerminalWidget(80, 24, "JetBrains Mono", 13, 1000, 3, parent); },
     [](QWidget* w, const QString& text, const QString& color, bool reconnect) {
         static_cast<TerminalWidget*>(w)->show_overlay(text, color, reconnect);
     },
     [](QWidget* w) { static_cast<TerminalWidget*>(w)->clear_overlay(); },
     [](QWidget* w) -> std::optional<QString> {
         const QString text = static_cast<TerminalWidget*>(w)->overlay_text();
         return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
     },
     [](QWidget* w) { return static_cast<TerminalWidget*>(w)->reconnect_button(); }},
    {"VNC", [](QWidget* parent) { return new VNCWidget(nullptr, parent); },
     [](QWidget* w, const QString& text, const QString& color, bool reconnect) {
         static_cast<VNCWidget*>(w)->show_overlay(text, given(color), reconnect);
     },
     [](QWidget* w) { static_cast<VNCWidget*>(w)->clear_overlay(); },
     [](QWidget* w) { return static_cast<VNCWidget*>(w)->overlay_text(); },
     [](QWidget* w) { return static_cast<VNCWidget*>(w)->reconnect_button(); }},
    {"RDP", [](QWidget* parent) { return new RDPWidget(nullptr, parent); },
     [](QWidget* w, const QString& text, const QString& color, bool reconnect) {
         static_cast<RDPWidget*>(w)->show_overlay(text, given(color), reconnect);
     },
     [](QWidget* w) { static_cast<RDPWidget*>(w)->clear_overlay(); },
     [](QWidget* w) { return static_cast<RDPWidget*>(w)->overlay_text(); },
     [](QWidget* w) { return static_cast<RDPWidget*>(w)->reconnect_button(); }},
};

// A key pressed where the keyboard is, as a user's key is.
void press_key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key, modifiers);
}

// How the user presses Reconnect: the mouse, or Tab from the view and a key on the button.
struct Press {
    const char* name;
    std::function<void(QPushButton*)> run;
};

void tab_to(QPushButton* button) {
    press_key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), button) << "Tab from the view reaches the button";
}

const Press PRESSES[] = {
    {"click", [](QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }},
    {"Tab, Return",
     [](QPushButton* button) {
         tab_to(button);
         press_key(Qt::Key_Return);
     }},
    {"Tab, keypad Enter",
     [](QPushButton* button) {
         tab_to(button);
         press_key(Qt::Key_Enter, Qt::KeypadModifier);
     }},
    {"Tab, Space",
     [](QPushButton* button) {
         tab_to(button);
         press_key(Qt::Key_Space);
     }},
};

// How many pixels of the view's picture have exactly `color`.
int pixels_of(QWidget* view, const QColor& color) {
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) count += QColor(shot.pixel(x, y)) == color ? 1 : 0;
    }
    return count;
}

// Later tests find the palette they start with.
struct PaletteRestore {
    ~PaletteRestore() { Colors::apply_palette(QStringLiteral("amber"), QStringLiteral("dark")); }
};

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

// On a lost connection each view offers Reconnect; the button takes the keyboard focus, and the mouse,
// Enter or Space on it asks the view for a reconnect. While the new attempt runs the button is gone and
// the keyboard is back in the view; once connected, the overlay is gone too.
TEST(ReconnectOverlayInEachView, ALostConnectionOffersAButtonThatReconnectsByMouseOrKeyboard) {
    for (const View& kind : VIEWS) {
        for (const Press& press : PRESSES) {
            SCOPED_TRACE(std::string(kind.name) + ", " + press.name);
            auto page = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(page.get());
            layout->setContentsMargins(0, 0, 0, 0);
            QWidget* view = kind.build(page.get());
            layout->addWidget(view);
            page->resize(900, 500);
            page->show();
            page->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
            view->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }, 30000));
            QSignalSpy requests(view, SIGNAL(reconnect_requested()));

            // What the page shows when the session's connection drops.
            kind.show(view, QStringLiteral("Disconnected"), Colors::WARNING, true);
            EXPECT_EQ(kind.text(view), QStringLiteral("Disconnected"));
            QPushButton* button = kind.button(view);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isVisible());
            EXPECT_EQ(button->text(), QStringLiteral("Reconnect"));
            EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
            EXPECT_TRUE(button->focusPolicy() & Qt::ClickFocus);

            press.run(button);
            EXPECT_EQ(requests.count(), 1);

            kind.show(view, QStringLiteral("Reconnecting to 127.0.0.1:22..."), QString(), false);
            EXPECT_TRUE(button->isHidden());
            EXPECT_TRUE(view->hasFocus())
                << "focus on "
                << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
            kind.clear(view);
            EXPECT_EQ(kind.text(view), std::nullopt);
            EXPECT_TRUE(button->isHidden());
            EXPECT_EQ(requests.count(), 1) << "nothing more was asked";
        }
    }
}

// A message shown without a colour of its own is drawn in the theme's secondary text colour, the one
// of the palette in use when it is painted.
TEST(ReconnectOverlayInEachView, AMessageWithoutAColourWearsTheThemesSecondaryText) {
    const PaletteRestore restore;
    const std::pair<const char*, const char*> palettes[] = {{"amber", "dark"}, {"emerald", "dark"}, {"azure", "light"}};
    for (const View& kind : VIEWS) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<QWidget> view(kind.build(nullptr));
        view->resize(900, 500);
        kind.show(view.get(), QStringLiteral("Disconnected"), QString(), true);
        for (const auto& [palette, theme] : palettes) {
            SCOPED_TRACE(std::string(palette) + ' ' + theme);
            Colors::apply_palette(QString::fromLatin1(palette), QString::fromLatin1(theme));
            EXPECT_GT(pixels_of(view.get(), QColor(Colors::TEXT_SECONDARY)), 0)
                << "no text in " << Colors::TEXT_SECONDARY.toStdString();
            EXPECT_EQ(pixels_of(view.get(), QColor(0xa6, 0xad, 0xc8)), 0);
        }
    }
}
