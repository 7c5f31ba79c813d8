/*
 * Builds the bar across the top of the window: logo, name, page buttons, then the unlock, cloud,
 * update and settings buttons, and reports clicks as signals. The setters store what the bar must
 * remember (current page, vault lock, cloud failure), and the restyle methods turn that state and
 * the active Colors into sheets. Looks that depend on colours alone are registered with
 * ThemeFollower one by one, while those that depend on state are rebuilt together by one on_change
 * handler. The unlock, cloud and update buttons start hidden and are shown by their setters.
 */
#include "ui/top_bar.h"

#include "base/constants.h"
#include "base/install_dir.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/themes/themed_icon.h"
#include "ui/widgets/plain_text.h"

#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QSvgWidget>

namespace marivelt {

namespace {

// Indexed by the PAGE_ constants, so the order here must match theirs; the count setters look up
// their label the same way.
const char* const PAGE_LABELS[TopBar::PAGE_COUNT] = {"Vault", "Connections", "SFTP", "Tunneling"};
const QString LOCKED_VAULT_TOOLTIP = QStringLiteral("Vault is locked — identity editing disabled");
const QString UPDATE_TOOLTIP = QStringLiteral("Dostępna aktualizacja");
const QString CLOUD_TOOLTIP = QStringLiteral("Synchronizuj teraz");
const QString UNLOCK_TOOLTIP = QStringLiteral("Unlock Vault");

constexpr int PULSE_STEP_MS = 800;

// `extra` stands after "border: none" and the other defaults, so its declarations win over them:
// the failure line of the cloud button relies on this.
QString icon_button_style(const QString& extra = {}) {
    return QStringLiteral(
               "QPushButton { background: transparent; border: none; padding: 0px; %1 }"
               "QPushButton:hover { background: rgba(255, 255, 255, 20); border-radius: 4px; }")
        .arg(extra);
}

}  // namespace

TopBar::TopBar(QWidget* parent) : QWidget(parent) {
    // The "#TopBar" selector below matches this name, which keeps the background from spreading to
    // the child widgets.
    setObjectName(QStringLiteral("TopBar"));
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground, true);
    InterfaceFont::fix_height(this, 48);
    ThemeFollower::set_style_sheet(this,
                                   [] { return QStringLiteral("#TopBar { background: %1; }").arg(Colors::BG_DARKER); });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(0);

    const QString logo_path = QDir(install_path(RESOURCES_DIR)).filePath(QStringLiteral("images/logo.svg"));
    if (QFileInfo::exists(logo_path)) {
        auto* logo = new QSvgWidget(logo_path, this);
        logo->setFixedSize(24, 24);
        logo->setStyleSheet(QStringLiteral("background: transparent;"));
        layout->addWidget(logo);
        layout->addSpacing(8);
    }

    auto* name = new QLabel(QString::fromUtf8(APP_NAME), this);
    // The accent is kept only where it reaches 4.5:1 on the bar, the default ratio of readable_on;
    // an accent at 3.8:1 gives way to the nearest colour that does.
    ThemeFollower::set_style_sheet(name, [] {
        return QStringLiteral(
                   "color: %1; font-size: 16px; font-weight: 800; letter-spacing: 1px; "
                   "background: transparent; padding-right: 24px;")
            .arg(readable_on(Colors::BG_DARKER, Colors::ACCENT));
    });
    layout->addWidget(name);

    for (int index = 0; index < PAGE_COUNT; ++index) {
        auto* button = new QPushButton(escape_mnemonic(QString::fromUtf8(PAGE_LABELS[index])), this);
        button->setCursor(Qt::PointingHandCursor);
        // A click on the page already shown sends no page_changed; the check is here because
        // navigate_to itself emits on every call.
        connect(button, &QPushButton::clicked, this, [this, index] {
            if (index != _current_page) navigate_to(index);
        });
        _page_buttons[index] = button;
        layout->addWidget(button);
    }
    // Called by hand once the buttons exist, since on_change does not run its callback at
    // registration.
    restyle_page_buttons();
    // Passing the stored lock state back in changes no state but draws the lock pictures again:
    // their colour is fixed when they are made, unlike a sheet that can be rebuilt from Colors.
    ThemeFollower::on_change(this, [this] {
        restyle_page_buttons();
        set_vault_locked(_vault_locked);
        restyle_cloud_button();
    });

    layout->addStretch();

    _unlock_button = new QPushButton(this);
    _unlock_button->setObjectName(QStringLiteral("unlockVaultBtn"));
    _unlock_button->setFixedSize(28, 28);
    _unlock_button->setCursor(Qt::PointingHandCursor);
    _unlock_button->setToolTip(UNLOCK_TOOLTIP);
    _unlock_button->setAccessibleName(UNLOCK_TOOLTIP);
    // This sheet holds no palette colour and no font size, so it needs neither a follower nor
    // scaling.
    _unlock_button->setStyleSheet(icon_button_style());
    _unlock_button->hide();
    connect(_unlock_button, &QPushButton::clicked, this, &TopBar::unlock_requested);
    layout->addWidget(_unlock_button);
    layout->addSpacing(8);

    _cloud_button = new QPushButton(this);
    _cloud_button->setFixedSize(28, 28);
    _cloud_button->setCursor(Qt::PointingHandCursor);
    _cloud_button->setToolTip(CLOUD_TOOLTIP);
    restyle_cloud_button();
    const QString cloud_icon = QDir(install_path(ICONS_DIR)).filePath(QStringLiteral("cloud_sync.svg"));
    // The picture is used with the colours in its file, so a theme change leaves it alone; if the
    // file is absent, the button stays without an icon.
    if (QFileInfo::exists(cloud_icon)) {
        _cloud_button->setIcon(QIcon(cloud_icon));
        _cloud_button->setIconSize(QSize(20, 20));
    }
    // A child widget has no opacity property of its own, so the pulse animates this effect, which
    // belongs to the button once set on it.
    _cloud_effect = new QGraphicsOpacityEffect(_cloud_button);
    _cloud_effect->setOpacity(1.0);
    _cloud_button->setGraphicsEffect(_cloud_effect);
    // One cycle lasts 1600 ms: 800 ms from 1.0 down to 0.3 and 800 ms back, so the opacity is 0.65
    // at 400 ms and again at 1200 ms. The loop count of -1 repeats it until stop().
    _cloud_pulse = new QSequentialAnimationGroup(this);
    auto* fade_out = new QPropertyAnimation(_cloud_effect, "opacity", _cloud_pulse);
    fade_out->setDuration(PULSE_STEP_MS);
    fade_out->setStartValue(1.0);
    fade_out->setEndValue(0.3);
    fade_out->setEasingCurve(QEasingCurve::Linear);
    auto* fade_in = new QPropertyAnimation(_cloud_effect, "opacity", _cloud_pulse);
    fade_in->setDuration(PULSE_STEP_MS);
    fade_in->setStartValue(0.3);
    fade_in->setEndValue(1.0);
    fade_in->setEasingCurve(QEasingCurve::Linear);
    _cloud_pulse->addAnimation(fade_out);
    _cloud_pulse->addAnimation(fade_in);
    _cloud_pulse->setLoopCount(-1);
    _cloud_button->hide();
    connect(_cloud_button, &QPushButton::clicked, this, &TopBar::sync_requested);
    layout->addWidget(_cloud_button);

    layout->addSpacing(8);

    _update_button = new QPushButton(QStringLiteral("⬆"), this);
    _update_button->setFixedSize(28, 28);
    _update_button->setCursor(Qt::PointingHandCursor);
    _update_button->setToolTip(UPDATE_TOOLTIP);
    ThemeFollower::set_style_sheet(_update_button, [] {
        return icon_button_style(QStringLiteral("color: %1; font-size: 16px; font-weight: bold;")
                                     .arg(readable_on(Colors::BG_DARKER, Colors::ACCENT)));
    });
    _update_button->hide();
    connect(_update_button, &QPushButton::clicked, this, &TopBar::update_requested);
    layout->addWidget(_update_button);

    layout->addSpacing(4);

    _settings_button = new QPushButton(QStringLiteral("Settings"), this);
    _settings_button->setProperty("cssClass", QStringLiteral("flat"));
    _settings_button->setCursor(Qt::PointingHandCursor);
    ThemeFollower::set_style_sheet(_settings_button, [] {
        return QStringLiteral(
                   "QPushButton { color: %1; font-size: 12px; background: transparent; border: none; "
                   "padding: 6px 12px; }")
            .arg(Colors::TEXT_SECONDARY);
    });
    connect(_settings_button, &QPushButton::clicked, this, &TopBar::settings_requested);
    layout->addWidget(_settings_button);
}

// The page is stored and the buttons restyled before the signal goes out, so a slot that reads the
// bar finds the new page in place.
void TopBar::navigate_to(int index) {
    _current_page = index;
    restyle_page_buttons();
    Q_EMIT page_changed(index);
}

void TopBar::restyle_page_buttons() {
    // Both sheets have a 2 px bottom border, transparent on the other pages, so a button's text
    // does not move when its page is chosen.
    const QString current = QStringLiteral(
                                "QPushButton { background: transparent; border: none; border-bottom: 2px solid %1; "
                                "color: %2; font-weight: 600; font-size: 13px; padding: 12px 16px; }")
                                .arg(Colors::ACCENT, Colors::TEXT_PRIMARY);
    const QString other = QStringLiteral(
                              "QPushButton { background: transparent; border: none; "
                              "border-bottom: 2px solid transparent; color: %1; font-weight: 500; font-size: 13px; "
                              "padding: 12px 16px; }"
                              "QPushButton:hover { color: %2; background: %3; }")
                              .arg(Colors::TEXT_SECONDARY, Colors::TEXT_PRIMARY, Colors::BG_SURFACE);
    for (int index = 0; index < PAGE_COUNT; ++index) {
        // Set directly rather than through a follower, so the 13 px size has to be scaled here.
        _page_buttons[index]->setStyleSheet(InterfaceFont::scaled_sheet(index == _current_page ? current : other));
    }
}

// A count of 3 gives "Connections (3)"; zero or less gives the label alone. `index` must be below
// PAGE_COUNT, as it is not checked.
void TopBar::set_counted_label(int index, const QString& label, int count) {
    _page_buttons[index]->setText(escape_mnemonic(count > 0 ? QStringLiteral("%1 (%2)").arg(label).arg(count) : label));
}

void TopBar::set_connection_count(int count) {
    set_counted_label(PAGE_CONNECTIONS, QString::fromUtf8(PAGE_LABELS[PAGE_CONNECTIONS]), count);
}

void TopBar::set_sftp_count(int count) {
    set_counted_label(PAGE_SFTP, QString::fromUtf8(PAGE_LABELS[PAGE_SFTP]), count);
}

void TopBar::set_tunnel_count(int count) {
    set_counted_label(PAGE_PORT_FORWARD, QString::fromUtf8(PAGE_LABELS[PAGE_PORT_FORWARD]), count);
}

// The state is stored first because the theme handler calls this again with it. Unlocking clears
// the icons and the tooltip by setting empty ones and hides the unlock button.
void TopBar::set_vault_locked(bool locked) {
    _vault_locked = locked;
    QPushButton* vault = _page_buttons[PAGE_VAULT];
    // The lock is a picture beside the name: no installed font draws the lock sign.
    vault->setIcon(locked ? themed_icon(QStringLiteral("lock.svg"), Colors::TEXT_SECONDARY, 14) : QIcon());
    vault->setIconSize(QSize(14, 14));
    vault->setToolTip(locked ? LOCKED_VAULT_TOOLTIP : QString());
    _unlock_button->setIcon(locked ? themed_icon(QStringLiteral("lock.svg"), Colors::TEXT_PRIMARY, 18) : QIcon());
    _unlock_button->setIconSize(QSize(18, 18));
    _unlock_button->setVisible(locked);
}

// Changes visibility only: a running pulse or a marked failure is kept while the button is hidden.
void TopBar::set_cloud_visible(bool visible) {
    _cloud_button->setVisible(visible);
}

void TopBar::set_cloud_syncing(bool syncing) {
    if (syncing) {
        if (_cloud_pulse->state() != QAbstractAnimation::Running) _cloud_pulse->start();
        return;
    }
    // Stopping leaves the opacity wherever the cycle was, for example 0.65, so it is put back to
    // full.
    _cloud_pulse->stop();
    _cloud_effect->setOpacity(1.0);
}

// An empty description ends the failing state and restores the plain tooltip. The text is stored
// before the restyle, which reads it to choose the sheet. The pulse is not touched, so failing and
// syncing can show together.
void TopBar::set_cloud_failing(const QString& description) {
    _cloud_failure = description;
    _cloud_button->setToolTip(description.isEmpty() ? CLOUD_TOOLTIP
                                                    : description + QStringLiteral("\n") + CLOUD_TOOLTIP);
    _cloud_button->setAccessibleDescription(description);
    restyle_cloud_button();
}

void TopBar::restyle_cloud_button() {
    // The theme handler that calls this is registered in the constructor before the button is
    // made.
    if (!_cloud_button) return;
    // A failing state marks the button with a line in the danger colour under the icon.
    _cloud_button->setStyleSheet(
        _cloud_failure.isEmpty()
            ? icon_button_style()
            : icon_button_style(
                  QStringLiteral("border-bottom: 2px solid %1; border-radius: 0px;").arg(Colors::DANGER)));
}

bool TopBar::is_cloud_pulsing() const {
    return _cloud_pulse->state() == QAbstractAnimation::Running;
}

// Moves between 0.3 and 1.0 during a pulse and is 1.0 once set_cloud_syncing(false) has run.
double TopBar::cloud_opacity() const {
    return _cloud_effect->opacity();
}

void TopBar::set_update_available(const QString& version) {
    // The version comes from the downloaded manifest: never let it be read as markup.
    _update_button->setToolTip(plain_tool_tip(QStringLiteral("Dostępna aktualizacja: v") + version));
    // The button stays visible from here on; a later call only changes the version in its tooltip.
    _update_button->show();
}

}  // namespace marivelt
