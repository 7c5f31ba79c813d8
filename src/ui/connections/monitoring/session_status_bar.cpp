/*
 * Shows a session's server figures as a row of chips with a monitoring toggle at the right end.
 * update_stats() turns each sample into text and load colours, and adds or removes disk chips to
 * match the disks reported. A click on the toggle hides and resets the chips before
 * monitoring_toggled goes out, while set_monitoring_enabled() applies a state from outside without
 * that signal. The fmt_ helpers only turn numbers into text.
 */
#include "ui/connections/monitoring/session_status_bar.h"

#include "base/constants.h"
#include "protocols/ssh/server_stats.h"
#include "ui/connections/monitoring/monitor_toggle.h"
#include "ui/connections/monitoring/status_chip.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_follower.h"

#include <QHBoxLayout>
#include <QPainter>

namespace marivelt {

namespace {

// Stands in for a figure that is not known: after clear(), for memory without a total and for an
// empty user name.
const QString DASH = QStringLiteral("\u2014");
// The monitor's period: its byte counts cover about this many seconds.
constexpr double SAMPLE_PERIOD_SECONDS = 5.0;

}  // namespace

SessionStatusBar::SessionStatusBar(QWidget* parent) : QWidget(parent) {
    // 26 px at the base interface font size: the chips grow with the chosen size.
    setFixedHeight(InterfaceFont::pixels(26));
    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(6, 2, 4, 2);
    _layout->setSpacing(4);

    _host = new StatusChip(QStringLiteral("\u25b6"), Colors::ACCENT, this);
    _cpu = new StatusChip(QStringLiteral("%"), Colors::SUCCESS, this);
    _memory = new StatusChip(QStringLiteral("\u25a4"), QStringLiteral("#3b82f6"), this);
    _receive = new StatusChip(QStringLiteral("\u2193"), QStringLiteral("#06b6d4"), this);
    _send = new StatusChip(QStringLiteral("\u2191"), QStringLiteral("#0ea5e9"), this);
    _uptime = new StatusChip(QStringLiteral("\u25f7"), QStringLiteral("#8b5cf6"), this);
    _user = new StatusChip(QStringLiteral("\u25c9"), QStringLiteral("#6c7086"), this);
    for (StatusChip* chip : static_chips()) _layout->addWidget(chip);
    _layout->addStretch(1);
    _toggle = new MonitorToggle(this);
    _layout->addWidget(_toggle);
    // clicked comes from a user's click and not from setChecked(), so a state set from outside is
    // not announced again as a toggle.
    connect(_toggle, &MonitorToggle::clicked, this, &SessionStatusBar::on_toggle_clicked);
    // The load chips take the new theme's colours with the next figures.
    ThemeFollower::on_change(this, [this] {
        _host->set_icon_color(Colors::ACCENT);
        setFixedHeight(InterfaceFont::pixels(26));
    });
    // The bar starts hidden, and its user shows it when there is a session to report on.
    hide();
}

// The order here is the order on screen. _user has to stay last, because the disk chips are placed
// right after it.
QList<StatusChip*> SessionStatusBar::static_chips() const {
    return {_host, _cpu, _memory, _receive, _send, _uptime, _user};
}

bool SessionStatusBar::monitoring_enabled() const {
    return _toggle->isChecked();
}

void SessionStatusBar::set_monitoring_enabled(bool enabled) {
    const QSignalBlocker quiet(_toggle);
    _toggle->setChecked(enabled);
    set_chips_visible(enabled);
    _toggle->update();
}

void SessionStatusBar::set_chips_visible(bool visible) {
    for (StatusChip* chip : static_chips()) chip->setVisible(visible);
    for (StatusChip* chip : _disks) chip->setVisible(visible);
}

void SessionStatusBar::on_toggle_clicked(bool checked) {
    set_chips_visible(checked);
    // Old figures are wiped now, so switching on again shows dashes until the next sample.
    if (!checked) clear();
    Q_EMIT monitoring_toggled(checked);
}

void SessionStatusBar::clear() {
    for (StatusChip* chip : static_chips()) chip->set_value(DASH);
    resize_disk_chips(0);
}

void SessionStatusBar::resize_disk_chips(int count) {
    // Removal is from the end, so the remaining chips keep their index. The chip is hidden at once
    // because deleteLater() only acts when control returns to the event loop.
    while (_disks.size() > count) {
        StatusChip* chip = _disks.takeLast();
        _layout->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    // With seven fixed chips _user sits at layout index 6, so the first disk chip goes to 7 and
    // the second to 8.
    while (_disks.size() < count) {
        auto* chip = new StatusChip(QStringLiteral("\u2b21"), Colors::SUCCESS, this);
        // After the last chip, before the stretch.
        _layout->insertWidget(_layout->indexOf(_user) + 1 + static_cast<int>(_disks.size()), chip);
        chip->setVisible(monitoring_enabled());
        _disks.append(chip);
    }
}

void SessionStatusBar::update_stats(const ServerStats& stats) {
    // A sample that still arrives after switching off is dropped, so the cleared chips stay
    // cleared.
    if (!monitoring_enabled()) return;
    // Painting is held until the whole sample is in place, so a half-updated row is not drawn. Any
    // new return below has to switch updates on again.
    setUpdatesEnabled(false);
    _host->set_value(stats.hostname);
    _cpu->set_value(QStringLiteral("%1%").arg(stats.cpu_pct));
    _cpu->set_icon_color(threshold_color(static_cast<int>(stats.cpu_pct)));
    // A total of zero would divide by zero, so it shows a dash and leaves the icon colour as it
    // was. Multiplying by 100 first keeps the percentage from being lost in whole-number division.
    if (stats.mem_total_kb > 0) {
        _memory->set_value(fmt_ram(stats.mem_used_kb, stats.mem_total_kb));
        _memory->set_icon_color(threshold_color(static_cast<int>(100 * stats.mem_used_kb / stats.mem_total_kb)));
    } else {
        _memory->set_value(DASH);
    }
    _receive->set_value(fmt_net(stats.net_rx_bytes));
    _send->set_value(fmt_net(stats.net_tx_bytes));
    _uptime->set_value(fmt_uptime(stats.uptime_secs));
    _user->set_value(stats.user.isEmpty() ? DASH : stats.user);

    // Resizing comes first so that _disks has a chip for each index used in the loop.
    resize_disk_chips(static_cast<int>(stats.disk.size()));
    for (int i = 0; i < stats.disk.size(); ++i) {
        const ServerStats::Disk& disk = stats.disk.at(i);
        StatusChip* chip = _disks.at(i);
        const QString label = disk_label(disk.mount);
        chip->set_icon_color(threshold_color(static_cast<int>(disk.used_pct)));
        // For 50 of 100 GB on /home this gives "home: 50.0/100.0 GB (50%)". Without a total only
        // the percentage is shown, as in "home:50%".
        chip->set_value(
            disk.total_kb > 0
                ? QStringLiteral("%1: %2 (%3%)").arg(label, fmt_disk(disk.used_kb, disk.total_kb)).arg(disk.used_pct)
                : QStringLiteral("%1:%2%").arg(label).arg(disk.used_pct));
    }
    setUpdatesEnabled(true);
}

// The lower bounds are inclusive: 80 is already DANGER, 60 to 79 is WARNING and 59 is SUCCESS.
QString SessionStatusBar::threshold_color(int percent) {
    if (percent >= 80) return Colors::DANGER;
    if (percent >= 60) return Colors::WARNING;
    return Colors::SUCCESS;
}

QString SessionStatusBar::fmt_net(std::int64_t bytes) {
    // The count covers a whole sample period, so 4,000 bytes become 800 and show as "800 B/s". The
    // steps are decimal, and 5,000 bytes reach the next one.
    const double rate = static_cast<double>(bytes) / SAMPLE_PERIOD_SECONDS;
    if (rate >= 1'000'000) return QString::number(rate / 1'000'000, 'f', 2) + QStringLiteral(" Mb/s");
    if (rate >= 1'000) return QString::number(rate / 1'000, 'f', 1) + QStringLiteral(" Kb/s");
    return QString::number(rate, 'f', 0) + QStringLiteral(" B/s");
}

// Only the two largest units are kept: 93,784 seconds are 1 day, 2 hours and 3 minutes and show as
// "1d 2h". Anything under a minute shows as "0m".
QString SessionStatusBar::fmt_uptime(std::int64_t seconds) {
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = (seconds % 86400) / 3600;
    const std::int64_t minutes = (seconds % 3600) / 60;
    if (days > 0) return QStringLiteral("%1d %2h").arg(days).arg(hours);
    if (hours > 0) return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
    return QStringLiteral("%1m").arg(minutes);
}

// 1,048,576 kB make one GB here, so 3,145,728 of 8,388,608 reads "3.00/8.00 GB".
QString SessionStatusBar::fmt_ram(std::int64_t used_kb, std::int64_t total_kb) {
    return QStringLiteral("%1/%2 GB")
        .arg(QString::number(used_kb / 1048576.0, 'f', 2), QString::number(total_kb / 1048576.0, 'f', 2));
}

QString SessionStatusBar::fmt_disk(std::int64_t used_kb, std::int64_t total_kb) {
    // The total alone picks the unit, so both numbers share it. A disk of 512,000 kB with 204,800
    // used falls below one GB and reads "200/500 MB", with fractions of a MB cut off.
    if (total_kb / 1048576.0 >= 1.0) {
        return QStringLiteral("%1/%2 GB")
            .arg(QString::number(used_kb / 1048576.0, 'f', 1), QString::number(total_kb / 1048576.0, 'f', 1));
    }
    return QStringLiteral("%1/%2 MB").arg(used_kb / 1024).arg(total_kb / 1024);
}

// Strips the leading slashes only: "/var/log" becomes "var/log". The root mount would end up
// empty, so it keeps a single slash.
QString SessionStatusBar::disk_label(const QString& mount) {
    qsizetype start = 0;
    while (start < mount.size() && mount.at(start) == QLatin1Char('/')) ++start;
    const QString rest = mount.mid(start);
    return rest.isEmpty() ? QStringLiteral("/") : rest;
}

void SessionStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(Colors::BG_DARKER));
    // The one-pixel top border is drawn after the background, which would otherwise cover it.
    painter.fillRect(QRect(0, 0, width(), 1), QColor(Colors::BORDER));
}

}  // namespace marivelt
