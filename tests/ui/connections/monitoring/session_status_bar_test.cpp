/*
 * Checks the session status bar from its text formatters up to whole samples. The static
 * formatters are tested first with values on their unit and colour boundaries, and the same
 * numbers return in the sample tests, where update_stats has to put them on the chips. Between
 * them, the switch tests separate a change made in code, which emits nothing, from a click, which
 * emits monitoring_toggled and clears the values. Monitoring must be on for a sample to reach the
 * chips.
 */
#include "ui/connections/monitoring/session_status_bar.h"
#include "base/constants.h"
#include "protocols/ssh/server_stats.h"
#include "ui/connections/monitoring/monitor_toggle.h"
#include "ui/connections/monitoring/status_chip.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

TEST(SessionStatusBarFormat, Rates) {
    // The expected rate is a fifth of the input: 5000 gives 1000, shown as 1.0 Kb/s. The unit is
    // chosen before rounding, so 4999 gives 999.8, stays in B/s and reads 1000 B/s.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {0, "0 B/s"}, {5000, "1.0 Kb/s"}, {12'500'000, "2.50 Mb/s"}, {4999, "1000 B/s"}, {4'999'999, "1000.0 Kb/s"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(SessionStatusBar::fmt_net(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(SessionStatusBarFormat, Uptime) {
    // Only the two largest units are shown and the rest is cut off: 90061 is 1 day, 1 hour, 1
    // minute and 1 second, and reads 1d 1h. Under a minute is 0m.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {90061, "1d 1h"}, {3700, "1h 1m"}, {59, "0m"}, {0, "0m"}, {86400, "1d 0h"}, {3600 * 5 + 59 * 60, "5h 59m"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(SessionStatusBar::fmt_uptime(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(SessionStatusBarFormat, MemoryAndDisks) {
    EXPECT_EQ(SessionStatusBar::fmt_ram(524288, 2013265), QStringLiteral("0.50/1.92 GB"));
    EXPECT_EQ(SessionStatusBar::fmt_disk(262144, 524288), QStringLiteral("256/512 MB"));
    // Sizes come in KB and the total alone picks the unit for both figures: from 1048576 KB up it
    // is GB, even when the used part then reads 0.0.
    EXPECT_EQ(SessionStatusBar::fmt_disk(12897484, 41943040), QStringLiteral("12.3/40.0 GB"));
    EXPECT_EQ(SessionStatusBar::fmt_disk(1023, 1048576), QStringLiteral("0.0/1.0 GB"));
    // One KB below the GB limit. MB figures are cut, not rounded: 1048575 / 1024 is 1023.999 and
    // reads 1023.
    EXPECT_EQ(SessionStatusBar::fmt_disk(1500, 1048575), QStringLiteral("1/1023 MB"));
}

TEST(SessionStatusBarFormat, ThresholdsAndDiskLabels) {
    // 60 and 80 are the first values of their colours, so each limit is tested together with the
    // value just below it.
    const std::vector<std::pair<int, QString>> colours = {
        {0, Colors::SUCCESS},  {59, Colors::SUCCESS}, {60, Colors::WARNING},
        {79, Colors::WARNING}, {80, Colors::DANGER},  {100, Colors::DANGER},
    };
    for (const auto& [percent, colour] : colours)
        EXPECT_EQ(SessionStatusBar::threshold_color(percent), colour) << percent;
    // The root keeps its slash, as stripping it would leave an empty label.
    EXPECT_EQ(SessionStatusBar::disk_label(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(SessionStatusBar::disk_label(QStringLiteral("/home")), QStringLiteral("home"));
    EXPECT_EQ(SessionStatusBar::disk_label(QStringLiteral("//data")), QStringLiteral("data"));
}

TEST(SessionStatusBar, BuiltHiddenWithDashesAndMonitoringOn) {
    SessionStatusBar bar;
    EXPECT_TRUE(bar.isHidden());
    EXPECT_EQ(bar.height(), 26);
    EXPECT_TRUE(bar.monitoring_enabled());
    EXPECT_EQ(bar.cpu_chip()->value(), QStringLiteral("\u2014"));
    EXPECT_EQ(bar.host_chip()->icon(), QStringLiteral("\u25b6"));
    EXPECT_EQ(bar.toggle()->toolTip(), QStringLiteral("Toggle server monitoring"));
}

TEST(SessionStatusBar, SwitchingFromThePageIsQuietAndHidesChips) {
    SessionStatusBar bar;
    // A child's isVisible is false while its window is hidden, so without this the check for a
    // hidden chip would prove nothing.
    bar.show();
    QSignalSpy toggled(&bar, &SessionStatusBar::monitoring_toggled);
    bar.set_monitoring_enabled(false);
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_FALSE(bar.monitoring_enabled());
    EXPECT_FALSE(bar.cpu_chip()->isVisible());
    bar.set_monitoring_enabled(true);
    EXPECT_TRUE(bar.cpu_chip()->isVisible());
    EXPECT_EQ(toggled.count(), 0);
}

TEST(SessionStatusBar, UserTogglingOffClearsAndReports) {
    SessionStatusBar bar;
    bar.show();
    // A real value first, so that the dash expected after the click shows a reset and not just the
    // initial state.
    bar.host_chip()->set_value(QStringLiteral("db1"));
    QSignalSpy toggled(&bar, &SessionStatusBar::monitoring_toggled);
    bar.toggle()->click();
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.at(0).at(0).toBool());
    EXPECT_EQ(bar.host_chip()->value(), QStringLiteral("\u2014"));
    EXPECT_FALSE(bar.host_chip()->isVisible());
    bar.toggle()->click();
    EXPECT_TRUE(toggled.at(1).at(0).toBool());
    EXPECT_TRUE(bar.host_chip()->isVisible());
}

TEST(SessionStatusBar, ChipWidthFollowsItsValue) {
    StatusChip chip(QStringLiteral("%"), Colors::SUCCESS);
    const int dash_width = chip.width();
    chip.set_value(QStringLiteral("1234.56/7890.12 GB"));
    EXPECT_GT(chip.width(), dash_width);
    // An empty value takes the chip back to the width it had with its initial dash.
    chip.set_value(QString());
    EXPECT_EQ(chip.width(), dash_width);
}

}  // namespace

namespace {

using marivelt::ServerStats;

// Builds a sample with the first disks entries of the list; 0 gives none. The user is left unset,
// so its chip has to keep the dash.
ServerStats sample(int disks) {
    ServerStats stats;
    stats.hostname = QStringLiteral("db1");
    stats.cpu_pct = 80;
    stats.mem_used_kb = 524288;
    stats.mem_total_kb = 2013265;
    stats.net_rx_bytes = 5000;
    stats.net_tx_bytes = 0;
    stats.uptime_secs = 90061;
    // Each entry holds mount point, percent, used KB and total KB. The percent is independent of
    // the sizes: the root has 65 although 262144 of 524288 is half, so a chip that worked it out
    // itself would show 50.
    const QList<ServerStats::Disk> all = {{QStringLiteral("/"), 65, 262144, 524288},
                                          {QStringLiteral("/boot"), 20, 0, 0},
                                          {QStringLiteral("/home"), 10, 12897484, 41943040},
                                          {QStringLiteral("/var"), 5, 1024, 2048},
                                          {QStringLiteral("/data"), 90, 1024, 2048}};
    stats.disk = all.mid(0, disks);
    return stats;
}

TEST(SessionStatusBar, SampleFillsTheChips) {
    SessionStatusBar bar;
    bar.update_stats(sample(3));
    EXPECT_EQ(bar.host_chip()->value(), QStringLiteral("db1"));
    EXPECT_EQ(bar.cpu_chip()->value(), QStringLiteral("80%"));
    EXPECT_EQ(bar.cpu_chip()->icon_color(), Colors::DANGER);
    EXPECT_EQ(bar.memory_chip()->value(), QStringLiteral("0.50/1.92 GB"));
    EXPECT_EQ(bar.memory_chip()->icon_color(), Colors::SUCCESS);
    EXPECT_EQ(bar.receive_chip()->value(), QStringLiteral("1.0 Kb/s"));
    EXPECT_EQ(bar.send_chip()->value(), QStringLiteral("0 B/s"));
    EXPECT_EQ(bar.uptime_chip()->value(), QStringLiteral("1d 1h"));
    EXPECT_EQ(bar.user_chip()->value(), QStringLiteral("\u2014"));
    ASSERT_EQ(bar.disk_chips().size(), 3);
    EXPECT_EQ(bar.disk_chips().at(0)->value(), QStringLiteral("/: 256/512 MB (65%)"));
    EXPECT_EQ(bar.disk_chips().at(0)->icon_color(), Colors::WARNING);
    // With a total of 0 there are no sizes to show, so only the percent follows the label.
    EXPECT_EQ(bar.disk_chips().at(1)->value(), QStringLiteral("boot:20%"));
    EXPECT_EQ(bar.disk_chips().at(2)->value(), QStringLiteral("home: 12.3/40.0 GB (10%)"));
}

TEST(SessionStatusBar, DiskChipsFollowEachSample) {
    SessionStatusBar bar;
    bar.update_stats(sample(5));
    EXPECT_EQ(bar.disk_chips().size(), 5);
    bar.update_stats(sample(3));
    EXPECT_EQ(bar.disk_chips().size(), 3);
    bar.update_stats(sample(0));
    EXPECT_TRUE(bar.disk_chips().isEmpty());
    ServerStats no_memory = sample(0);
    // The earlier samples left 0.50/1.92 GB on this chip, so the dash shows that a total of 0
    // replaces the old figure.
    no_memory.mem_total_kb = 0;
    bar.update_stats(no_memory);
    EXPECT_EQ(bar.memory_chip()->value(), QStringLiteral("\u2014"));
}

TEST(SessionStatusBar, SamplesAreIgnoredWhileOff) {
    SessionStatusBar bar;
    bar.set_monitoring_enabled(false);
    bar.update_stats(sample(2));
    EXPECT_EQ(bar.host_chip()->value(), QStringLiteral("\u2014"));
    EXPECT_TRUE(bar.disk_chips().isEmpty());
}

}  // namespace
