/*
 * Checks how a connection tab shares its width among badge, label, colour bar and buttons. Each
 * test puts one tab into a real layout, shows it and measures the widgets. One strip is far too
 * narrow, so the label has to give way; the others have room, so it must appear whole.
 */
#include "ui/connections/tabs/connection_tab_button.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/protocol_badge.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace marivelt;

namespace {

// What a tab shows side by side, in its own coordinates.
std::vector<QWidget*> shown_parts(const ConnectionTabButton& tab) {
    std::vector<QWidget*> parts;
    // The casts give the braced list a single element type, which the loop needs. A part may be
    // null or hidden, and isVisible() is true only once the strip itself is shown, so call this
    // after showing it.
    for (QWidget* part :
         {tab.color_bar(), static_cast<QWidget*>(tab.badge()), static_cast<QWidget*>(tab.label_widget()),
          static_cast<QWidget*>(tab.fullscreen_button()), static_cast<QWidget*>(tab.close_button())}) {
        if (part && part->isVisible()) parts.push_back(part);
    }
    return parts;
}

struct BadgeCase {
    const char* protocol;
    bool colour;
    bool fullscreen;
};

class TabButtonLook : public ::testing::TestWithParam<BadgeCase> {};

// Squeezed by a strip with no room to spare, every tab keeps its badge whole and its label
// beside it, never under it, whatever the protocol's name.
TEST_P(TabButtonLook, TheBadgeShowsTheWholeProtocolAndNothingOverlapsOnANarrowTab) {
    const BadgeCase& c = GetParam();
    QWidget strip;
    auto* row = new QHBoxLayout(&strip);
    row->setContentsMargins(0, 0, 0, 0);
    auto* tab = new ConnectionTabButton(
        QStringLiteral("t"), QStringLiteral("a-rather-long-host-name.example.org"), QString::fromLatin1(c.protocol),
        c.colour ? std::optional<QString>(QStringLiteral("#22c55e")) : std::nullopt, c.fullscreen, &strip);
    row->addWidget(tab);
    // An active tab also shows its small buttons, which leaves the label less room.
    tab->set_active(true);
    strip.resize(40, 40);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    QApplication::processEvents();

    EXPECT_GE(tab->width(), ConnectionTabButton::MINIMUM_WIDTH);
    ProtocolBadge* badge = tab->badge();
    EXPECT_EQ(badge->text(), QString::fromLatin1(c.protocol).toUpper());
    EXPECT_GE(badge->width(), ProtocolBadge::MINIMUM_WIDTH);
    EXPECT_GE(badge->contentsRect().width(), badge->fontMetrics().horizontalAdvance(badge->text()))
        << "the badge cuts " << c.protocol;

    const std::vector<QWidget*> parts = shown_parts(*tab);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(tab->rect().contains(parts[i]->geometry())) << parts[i]->metaObject()->className();
        // Starting at i + 1 compares each pair once and no part with itself; five parts make ten
        // pairs.
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry()))
                << parts[i]->metaObject()->className() << " and " << parts[j]->metaObject()->className();
        }
    }
    ElidedLabel* label = tab->label_widget();
    EXPECT_GT(label->width(), 0);
    // Only the visible text is shortened; label_text() below still returns the full name.
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("…")));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    EXPECT_EQ(tab->label_text(), QStringLiteral("a-rather-long-host-name.example.org"));
}

// The rows mix shorter and longer names, both letter cases, and tabs with and without a colour.
// "telnet" has to appear as "TELNET".
INSTANTIATE_TEST_SUITE_P(Protocols, TabButtonLook,
                         ::testing::Values(BadgeCase{"telnet", true, true}, BadgeCase{"serial", false, true},
                                           BadgeCase{"SSH", true, true}, BadgeCase{"SFTP", false, false}));

TEST(TabButton, AWideTabShowsItsWholeLabelAndFollowsARename) {
    QWidget strip;
    auto* row = new QHBoxLayout(&strip);
    auto* tab = new ConnectionTabButton(QStringLiteral("t"), QStringLiteral("web-01"), QStringLiteral("SSH"),
                                        std::nullopt, true, &strip);
    row->addWidget(tab);
    // The stretch takes the spare width, so the tab gets about what it asks for and not the whole
    // 900 pixels; the label fits only if the tab asks for enough.
    row->addStretch();
    strip.resize(900, 40);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    EXPECT_EQ(tab->label_widget()->text(), QStringLiteral("web-01"));
    // The new name is longer, so the tab has to ask for more width, and the layout runs again in
    // processEvents() before the check.
    tab->set_label(QStringLiteral("web-02 (2)"));
    QApplication::processEvents();
    EXPECT_EQ(tab->label_widget()->text(), QStringLiteral("web-02 (2)"));
    EXPECT_EQ(tab->label_text(), QStringLiteral("web-02 (2)"));
}

// The active tab shows its small buttons beside the label: a strip with room still shows the whole
// label rather than an ellipsis.
TEST(TabButton, AnActiveTabInARoomyStripShowsItsWholeLabel) {
    QWidget strip;
    auto* row = new QHBoxLayout(&strip);
    const QString label = QStringLiteral("database-primary.internal");
    auto* tab = new ConnectionTabButton(QStringLiteral("t"), label, QStringLiteral("SSH"),
                                        std::optional<QString>(QStringLiteral("#22c55e")), true, &strip);
    row->addWidget(tab);
    row->addStretch();
    // Activated before the strip is laid out, so the width the tab asks for must include the
    // buttons as well as the label, or they would take their room from the label.
    tab->set_active(true);
    strip.resize(900, 40);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    QApplication::processEvents();
    EXPECT_EQ(tab->label_widget()->text(), label);
    EXPECT_GE(tab->label_widget()->contentsRect().width(), tab->label_widget()->fontMetrics().horizontalAdvance(label));
}

}  // namespace
