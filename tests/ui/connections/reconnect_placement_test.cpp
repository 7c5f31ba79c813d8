// The Reconnect button of a failed session sits centred below the overlay text in all three session views,
// also when the overlay came while the page was hidden (a palette open, another page shown).

#include "protocols/rdp/widget.h"
#include "protocols/vnc/widget.h"
#include "ui/connections/terminal/terminal_widget.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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
        QTest::qWaitFor(
            [&] {
                QPushButton* button = kind.button(view);
                return view->size() == QSize(900, 500) && button &&
                       std::abs(button->geometry().center().x() - view->width() / 2) <= 1;
            },
            10000);
        expect_centred_below_the_text(view, kind.button(view));
    }
}
