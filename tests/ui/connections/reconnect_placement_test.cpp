// The Reconnect button of a failed session sits centred below the overlay text in all three session views,
// also when the overlay came while the page was hidden (a palette open, another page shown), and wears
// the palette's action look in either theme, also after a live switch.

#include "base/constants.h"
#include "support/look_inspector.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/remote_desktop/rdp_widget.h"
#include "ui/remote_desktop/vnc_widget.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_manager.h"

#include <QApplication>
#include <QHash>
#include <QImage>

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

using namespace marivelt;

namespace {

struct View {
    const char* name;
    std::function<QWidget*(QWidget* parent)> build;
    std::function<void(QWidget*, const QString&)> show_overlay;
    std::function<QPushButton*(QWidget*)> button;
};

const View VIEWS[] = {
    {"terminal", [](QWidget* parent) { return new TerminalWidget(80, 24, "JetBrains Mono", 13, 1000, 3, parent); },
     [](QWidget* w, const QString& text) { static_cast<TerminalWidget*>(w)->show_overlay(text, "#f38ba8", true); },
     [](QWidget* w) { return static_cast<TerminalWidget*>(w)->reconnect_button(); }},
    {"RDP", [](QWidget* parent) { return new RDPWidget(nullptr, parent); },
     [](QWidget* w, const QString& text) {
         static_cast<RDPWidget*>(w)->show_overlay(text, QStringLiteral("#f38ba8"), true);
     },
     [](QWidget* w) { return static_cast<RDPWidget*>(w)->reconnect_button(); }},
    {"VNC", [](QWidget* parent) { return new VNCWidget(nullptr, parent); },
     [](QWidget* w, const QString& text) {
         static_cast<VNCWidget*>(w)->show_overlay(text, QStringLiteral("#f38ba8"), true);
     },
     [](QWidget* w) { return static_cast<VNCWidget*>(w)->reconnect_button(); }},
};

void expect_centred_below_the_text(QWidget* view, QPushButton* button) {
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isHidden());
    EXPECT_LE(std::abs(button->geometry().center().x() - view->width() / 2), 1)
        << "button at " << button->x() << " in a view " << view->width() << " wide";
    // The text is painted centred; the button starts below its middle line and inside the view.
    EXPECT_GT(button->y(), view->height() / 2 + 8) << "button at " << button->y() << " in " << view->height();
    EXPECT_LE(button->geometry().bottom(), view->height());
}

// The colour covering most of the button's picture: its fill, as the text covers little of it.
QColor fill_of(QPushButton* button) {
    const QImage shot = button->grab().toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) ++counts[shot.pixel(x, y) | 0xff000000u];
    }
    QRgb most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(most)) most = it.key();
    }
    return QColor::fromRgb(most);
}

// Later tests find the colours and the empty application sheet they start with.
struct ThemeRestore {
    ~ThemeRestore() {
        qApp->setStyleSheet(QString());
        Colors::apply_palette(QStringLiteral("amber"), QStringLiteral("dark"));
    }
};

// The application's own way to a theme: the colours first, then the style sheet.
void switch_theme(const char* palette, const char* theme) {
    Colors::apply_palette(QString::fromLatin1(palette), QString::fromLatin1(theme));
    ThemeManager().apply_theme(*qApp, QString::fromLatin1(theme), QStringLiteral("Inter"), 13);
}

}  // namespace

TEST(ReconnectPlacement, OverlayShownWhileHiddenIsPlacedWhenTheViewShows) {
    for (const View& kind : VIEWS) {
        SCOPED_TRACE(kind.name);
        auto page = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(page.get());
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* view = kind.build(page.get());
        layout->addWidget(view);
        // The connect failed while another page was in front: nothing of this one is visible.
        kind.show_overlay(view, QStringLiteral("Connection failed: Connection refused"));
        page->resize(1200, 640);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        EXPECT_EQ(view->size(), QSize(1200, 640));
        expect_centred_below_the_text(view, kind.button(view));

        // And again after a resize of the shown page.
        page->resize(900, 500);
        // Until the resize has reached the view and its button moved; the checks tell what did not.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QPushButton* button = kind.button(view);
                return view->size() == QSize(900, 500) && button &&
                       std::abs(button->geometry().center().x() - view->width() / 2) <= 1;
            },
            10000))
            << "the resize reached the view and its button moved to the middle";
        expect_centred_below_the_text(view, kind.button(view));
    }
}

TEST(ReconnectLook, WearsThePalettesActionLookInEitherThemeAndAfterALiveSwitch) {
    // Opened in the first, then switched live to each following one.
    const std::pair<const char*, const char*> themes[] = {
        {"amber", "dark"}, {"amber", "light"}, {"azure", "light"}, {"emerald", "dark"}};
    const ThemeRestore restore;
    for (const View& kind : VIEWS) {
        SCOPED_TRACE(kind.name);
        switch_theme(themes[0].first, themes[0].second);
        auto page = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(page.get());
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* view = kind.build(page.get());
        layout->addWidget(view);
        page->resize(900, 500);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        kind.show_overlay(view, QStringLiteral("Connection failed: Connection refused"));
        QPushButton* button = kind.button(view);
        ASSERT_NE(button, nullptr);
        for (std::size_t step = 0; step < std::size(themes); ++step) {
            const auto& [palette, theme] = themes[step];
            SCOPED_TRACE(std::string(palette) + ' ' + theme);
            if (step > 0) switch_theme(palette, theme);
            const QColor accent(Colors::ACCENT);
            EXPECT_EQ(fill_of(button).name(), accent.name());
            const QColor text = button->palette().color(QPalette::ButtonText);
            EXPECT_EQ(text.name(), QColor(readable_on(Colors::ACCENT, QStringLiteral("#ffffff"))).name());
            EXPECT_GE(marivelt::testing::contrast_ratio(text, accent), BODY_TEXT_CONTRAST) << text.name().toStdString();
        }
    }
}
