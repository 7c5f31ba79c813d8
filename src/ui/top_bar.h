#pragma once

#include <QWidget>

#include <array>

class QGraphicsOpacityEffect;
class QPushButton;
class QSequentialAnimationGroup;

namespace marivelt {

// Navigation strip of the main window: logo, one button per page with its live count,
// the cloud-sync button, the update mark and "Settings". It only reports choices.
class TopBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int PAGE_VAULT = 0;
    static constexpr int PAGE_CONNECTIONS = 1;
    static constexpr int PAGE_SFTP = 2;
    static constexpr int PAGE_PORT_FORWARD = 3;
    static constexpr int PAGE_COUNT = 4;

    explicit TopBar(QWidget* parent = nullptr);

    void navigate_to(int index);
    int current_page() const { return _current_page; }

    void set_connection_count(int count);
    void set_sftp_count(int count);
    void set_tunnel_count(int count);
    void set_vault_locked(bool locked);
    void set_cloud_visible(bool visible);
    void set_cloud_syncing(bool syncing);
    // A text says runs are failing and why (the button's tooltip, and a mark on it);
    // empty clears it.
    void set_cloud_failing(const QString& description);
    bool is_cloud_failing() const { return !_cloud_failure.isEmpty(); }
    void set_update_available(const QString& version);

    QPushButton* page_button(int index) const { return _page_buttons.at(index); }
    QPushButton* cloud_button() const { return _cloud_button; }
    QPushButton* update_button() const { return _update_button; }
    // Shown while the vault is locked; a click asks for the master password.
    QPushButton* unlock_button() const { return _unlock_button; }
    QPushButton* settings_button() const { return _settings_button; }
    bool is_cloud_pulsing() const;
    double cloud_opacity() const;

Q_SIGNALS:
    void page_changed(int index);
    void settings_requested();
    void sync_requested();
    void update_requested();
    void unlock_requested();

private:
    void restyle_page_buttons();
    void set_counted_label(int index, const QString& label, int count);
    void restyle_cloud_button();

    std::array<QPushButton*, PAGE_COUNT> _page_buttons{};
    int _current_page = PAGE_VAULT;
    bool _vault_locked = false;
    QString _cloud_failure;
    QPushButton* _cloud_button = nullptr;
    QGraphicsOpacityEffect* _cloud_effect = nullptr;
    QSequentialAnimationGroup* _cloud_pulse = nullptr;
    QPushButton* _update_button = nullptr;
    QPushButton* _unlock_button = nullptr;
    QPushButton* _settings_button = nullptr;
};

}  // namespace marivelt
