#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

class QHBoxLayout;

namespace marivelt {
struct ServerStats;
}

namespace marivelt {

class MonitorToggle;
class StatusChip;

// The compact bar under an SSH terminal showing the server monitor's live figures as
// chips, with a toggle that switches monitoring on and off.
class SessionStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit SessionStatusBar(QWidget* parent = nullptr);

    void set_monitoring_enabled(bool enabled);
    bool monitoring_enabled() const;
    void clear();
    // Ignored while monitoring is off.
    void update_stats(const marivelt::ServerStats& stats);

    // Formatters of the chips' values.
    static QString threshold_color(int percent);
    static QString fmt_net(std::int64_t bytes);
    static QString fmt_uptime(std::int64_t seconds);
    static QString fmt_ram(std::int64_t used_kb, std::int64_t total_kb);
    static QString fmt_disk(std::int64_t used_kb, std::int64_t total_kb);
    // The label of a disk chip: the mount point without its leading "/", or "/".
    static QString disk_label(const QString& mount);

    // Read access for tests.
    StatusChip* host_chip() const { return _host; }
    StatusChip* cpu_chip() const { return _cpu; }
    StatusChip* memory_chip() const { return _memory; }
    StatusChip* receive_chip() const { return _receive; }
    StatusChip* send_chip() const { return _send; }
    StatusChip* uptime_chip() const { return _uptime; }
    StatusChip* user_chip() const { return _user; }
    const QList<StatusChip*>& disk_chips() const { return _disks; }
    MonitorToggle* toggle() const { return _toggle; }

Q_SIGNALS:
    void monitoring_toggled(bool enabled);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void on_toggle_clicked(bool checked);
    void set_chips_visible(bool visible);
    QList<StatusChip*> static_chips() const;
    void resize_disk_chips(int count);

    QHBoxLayout* _layout = nullptr;
    StatusChip* _host = nullptr;
    StatusChip* _cpu = nullptr;
    StatusChip* _memory = nullptr;
    StatusChip* _receive = nullptr;
    StatusChip* _send = nullptr;
    StatusChip* _uptime = nullptr;
    StatusChip* _user = nullptr;
    QList<StatusChip*> _disks;
    MonitorToggle* _toggle = nullptr;
};

}  // namespace marivelt
