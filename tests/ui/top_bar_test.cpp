/*
 * Drives a TopBar through its setters, its navigation and clicks on its buttons, and checks the
 * button texts, tool tips, icons and emitted signals. The current page is recognised by the accent
 * underline in its button's sheet, which ties these checks to the process-wide palette in Colors.
 * Most checks need no window, and hidden state is then read with isHidden(); the lock test shows
 * the bar because it needs real visibility. The palette test switches the shared colours and has
 * to switch them back.
 */
#include "ui/top_bar.h"

#include "base/constants.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// Colors::ACCENT is read at the time of the check, so a button styled under an earlier palette
// with another accent does not count as current.
bool has_current_look(QPushButton* button) {
    return button->styleSheet().contains(QStringLiteral("border-bottom: 2px solid %1").arg(Colors::ACCENT));
}

TEST(TopBar, StartsOnVaultWithPlainLabelsAndHiddenIndicators) {
    TopBar bar;
    EXPECT_EQ(bar.current_page(), TopBar::PAGE_VAULT);
    EXPECT_TRUE(has_current_look(bar.page_button(TopBar::PAGE_VAULT)));
    // Page 0 is the vault, checked just above, so the loop starts at 1.
    for (int i = 1; i < TopBar::PAGE_COUNT; ++i) EXPECT_FALSE(has_current_look(bar.page_button(i))) << i;
    EXPECT_EQ(bar.page_button(0)->text(), QStringLiteral("Vault"));
    EXPECT_EQ(bar.page_button(1)->text(), QStringLiteral("Connections"));
    EXPECT_EQ(bar.page_button(2)->text(), QStringLiteral("SFTP"));
    EXPECT_EQ(bar.page_button(3)->text(), QStringLiteral("Tunneling"));
    // The bar is not shown here, so isVisible() would be false for every child; isHidden() tells
    // whether the button itself was hidden.
    EXPECT_TRUE(bar.cloud_button()->isHidden());
    EXPECT_TRUE(bar.update_button()->isHidden());
    EXPECT_EQ(bar.cloud_button()->toolTip(), QStringLiteral("Synchronizuj teraz"));
    EXPECT_EQ(bar.update_button()->toolTip(), QStringLiteral("Dostępna aktualizacja"));
    EXPECT_EQ(bar.height(), 48);
}

TEST(TopBar, NavigateAlwaysEmitsButAClickOnTheCurrentPageDoesNot) {
    TopBar bar;
    QSignalSpy changed(&bar, &TopBar::page_changed);
    bar.navigate_to(TopBar::PAGE_CONNECTIONS);
    // Navigating to the page already open emits again, which gives the second signal counted
    // below.
    bar.navigate_to(TopBar::PAGE_CONNECTIONS);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 1);
    EXPECT_TRUE(has_current_look(bar.page_button(1)));
    EXPECT_FALSE(has_current_look(bar.page_button(0)));

    // The click on the open page leaves the count at 2; the click on another page raises it to 3.
    bar.page_button(TopBar::PAGE_CONNECTIONS)->click();
    EXPECT_EQ(changed.count(), 2);
    bar.page_button(TopBar::PAGE_SFTP)->click();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(bar.current_page(), TopBar::PAGE_SFTP);
}

TEST(TopBar, CountsShowOnlyWhenPositive) {
    TopBar bar;
    bar.set_connection_count(3);
    EXPECT_EQ(bar.page_button(1)->text(), QStringLiteral("Connections (3)"));
    bar.set_connection_count(0);
    EXPECT_EQ(bar.page_button(1)->text(), QStringLiteral("Connections"));
    // A negative count is treated like 0: the label goes back to the plain name instead of showing
    // "(-2)".
    bar.set_connection_count(-2);
    EXPECT_EQ(bar.page_button(1)->text(), QStringLiteral("Connections"));
    bar.set_sftp_count(1);
    EXPECT_EQ(bar.page_button(2)->text(), QStringLiteral("SFTP (1)"));
    bar.set_tunnel_count(2);
    EXPECT_EQ(bar.page_button(3)->text(), QStringLiteral("Tunneling (2)"));
}

// The lock is told by icon and tool tip alone; the text stays "Vault", and unlocking clears both
// marks.
TEST(TopBar, VaultLockMark) {
    TopBar bar;
    bar.set_vault_locked(true);
    EXPECT_EQ(bar.page_button(0)->text(), QStringLiteral("Vault"));
    EXPECT_FALSE(bar.page_button(0)->icon().isNull());
    EXPECT_EQ(bar.page_button(0)->toolTip(), QStringLiteral("Vault is locked — identity editing disabled"));
    bar.set_vault_locked(false);
    EXPECT_EQ(bar.page_button(0)->text(), QStringLiteral("Vault"));
    EXPECT_TRUE(bar.page_button(0)->icon().isNull());
    EXPECT_TRUE(bar.page_button(0)->toolTip().isEmpty());
}

TEST(TopBar, TheLockShowsOnlyWhileLockedAndAsksForTheUnlock) {
    TopBar bar;
    bar.resize(1000, 48);
    bar.show();
    // isVisible() is true only for a widget whose window is shown, so the checks on the lock
    // depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy asked(&bar, &TopBar::unlock_requested);
    QPushButton* lock = bar.unlock_button();
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(lock->isVisible());
    bar.set_vault_locked(true);
    ASSERT_TRUE(lock->isVisible());
    EXPECT_EQ(lock->toolTip(), QStringLiteral("Unlock Vault"));
    EXPECT_FALSE(lock->icon().isNull());
    lock->setFocus();
    // Space presses a focused button, so this also shows that the lock can be used from the
    // keyboard.
    QTest::keyClick(lock, Qt::Key_Space);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(bar.current_page(), TopBar::PAGE_VAULT) << "asking is not a page switch";
    bar.set_vault_locked(false);
    EXPECT_FALSE(lock->isVisible());
}

TEST(TopBar, CloudPulseStartsOnceAndStopsAtFullOpacity) {
    TopBar bar;
    // Stopping a pulse that never started must leave the opacity at 1.0.
    bar.set_cloud_syncing(false);
    EXPECT_DOUBLE_EQ(bar.cloud_opacity(), 1.0);
    bar.set_cloud_visible(true);
    EXPECT_FALSE(bar.cloud_button()->isHidden());
    bar.set_cloud_syncing(true);
    EXPECT_TRUE(bar.is_cloud_pulsing());
    // Falling below 0.9 proves that the animation really runs and not just that a flag was set.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.cloud_opacity() < 0.9; }, 10000));
    const double mid = bar.cloud_opacity();
    bar.set_cloud_syncing(true);  // goes on undisturbed
    // No events are processed between the two readings, so a higher value could only come from a
    // restart at full opacity.
    EXPECT_LE(bar.cloud_opacity(), mid);
    bar.set_cloud_syncing(false);
    EXPECT_FALSE(bar.is_cloud_pulsing());
    // Stopping puts the opacity back to 1.0 instead of leaving the icon at the faded value it had
    // reached.
    EXPECT_DOUBLE_EQ(bar.cloud_opacity(), 1.0);
    bar.set_cloud_visible(false);
    EXPECT_TRUE(bar.cloud_button()->isHidden());
}

TEST(TopBar, UpdateMarkShowsVersionAsPlainText) {
    TopBar bar;
    QSignalSpy requested(&bar, &TopBar::update_requested);
    bar.set_update_available(QStringLiteral("3.0.1"));
    EXPECT_FALSE(bar.update_button()->isHidden());
    EXPECT_EQ(bar.update_button()->toolTip(), QStringLiteral("Dostępna aktualizacja: v3.0.1"));
    // A later version replaces the earlier one in the tool tip, and the bar adds the "v" itself.
    bar.set_update_available(QStringLiteral("3.0.2"));
    EXPECT_TRUE(bar.update_button()->toolTip().endsWith(QStringLiteral("v3.0.2")));
    bar.update_button()->click();
    EXPECT_EQ(requested.count(), 1);

    // A manifest's version that looks like markup is not rendered as markup.
    bar.set_update_available(QStringLiteral("<img src=x>"));
    // The angle brackets have to arrive as entities: "<img src=x>" becomes "&lt;img src=x&gt;".
    const QString tip = bar.update_button()->toolTip();
    EXPECT_FALSE(tip.contains(QStringLiteral("<img")));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;img src=x&gt;")));
}

TEST(TopBar, ButtonsReportAsSignals) {
    TopBar bar;
    QSignalSpy settings(&bar, &TopBar::settings_requested);
    QSignalSpy sync(&bar, &TopBar::sync_requested);
    bar.settings_button()->click();
    // click() works on a hidden button as long as it is enabled, so the cloud mark need not be
    // made visible first.
    bar.cloud_button()->click();
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(sync.count(), 1);
    EXPECT_EQ(bar.settings_button()->text(), QStringLiteral("Settings"));
    EXPECT_EQ(bar.settings_button()->property("cssClass").toString(), QStringLiteral("flat"));
}

TEST(TopBar, PageButtonsTakeANewPaletteAtTheNextNavigation) {
    TopBar bar;
    const QString old_accent = Colors::ACCENT;
    Colors::apply_palette(QStringLiteral("azure"), QStringLiteral("light"));
    // The vault is already the current page; navigating to it again is enough to rebuild the
    // button's sheet with the new accent.
    bar.navigate_to(TopBar::PAGE_VAULT);
    EXPECT_TRUE(bar.page_button(0)->styleSheet().contains(QStringLiteral("#2563eb")));
    // The palette is shared by the whole process, so it is put back for later tests; the check
    // below confirms that the accent is the one found at the start.
    Colors::apply_palette(QStringLiteral("amber"));
    EXPECT_EQ(Colors::ACCENT, old_accent);
}

}  // namespace
