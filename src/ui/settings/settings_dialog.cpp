#include "ui/settings/settings_dialog.h"

#include "ui/settings/update_settings.h"

#include "base/config.h"
#include "base/constants.h"
#include "ui/settings/about_settings.h"
#include "ui/settings/appearance_settings.h"
#include "ui/settings/backup_settings.h"
#include "ui/settings/clipboard_settings.h"
#include "ui/settings/general_settings.h"
#include "ui/settings/keybinding_settings.h"
#include "ui/settings/sync_settings.h"
#include "ui/settings/terminal_settings.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/screen_fit.h"
#include "ui/widgets/scroll_guard.h"
#include "ui/widgets/text_width.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>

#include <algorithm>

namespace marivelt {

SettingsDialog::SettingsDialog(ConfigManager& config, WorkerPool& workers, const SettingsServices& services,
                               QWidget* parent)
    : QDialog(parent), _config(config), _workers(workers), _services(services) {
    setWindowTitle(QStringLiteral("Settings"));
    // Grows with the interface font size as its texts do, but never past the screen, its frame
    // included: the pages scroll for what does not fit.
    ScreenFit::hold_fixed_size(*this, [] { return QSize(InterfaceFont::pixels(750), InterfaceFont::pixels(560)); });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build_sidebar();
    layout->addWidget(_sidebar);
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("settingsPages"));
    ThemeFollower::set_style_sheet(
        _stack, [] { return QStringLiteral("#settingsPages { background: %1; }").arg(Colors::BG_PRIMARY); });
    layout->addWidget(_stack, 1);

    // Every page reads its stored values now, once.
    add_page(QStringLiteral("General"), new GeneralSettings(_config, this));
    auto* terminal = new TerminalSettings(_config, this);
    connect(terminal, &TerminalSettings::terminal_settings_changed, this, &SettingsDialog::terminal_settings_changed);
    add_page(QStringLiteral("Terminal"), terminal);
    auto* appearance = new AppearanceSettings(_config, this);
    connect(appearance, &AppearanceSettings::appearance_settings_changed, this,
            &SettingsDialog::appearance_settings_changed);
    add_page(QStringLiteral("Appearance"), appearance);
    add_page(QStringLiteral("Clipboard"), new ClipboardSettings(_config, this));
    add_page(QStringLiteral("Key Bindings"), new KeybindingSettings(_config, this));
    add_page(QStringLiteral("Sync"), build_sync_page());
    add_page(QStringLiteral("Updates"), build_updates_page());
    auto* backup = new BackupSettings(_config, _workers, _services.restore_sync, _pending, this);
    backup->set_credential_store(_services.credential_store);
    add_page(QStringLiteral("Backup"), backup);
    add_page(QStringLiteral("About"), new AboutSettings(this));

    connect(_sidebar, &QListWidget::currentRowChanged, _stack, &QStackedWidget::setCurrentIndex);
    _sidebar->setCurrentRow(GENERAL);

    // 180 px, or wider when the page names need it at the chosen font size: the pages keep the rest.
    const auto fit_sidebar = [sidebar = _sidebar] {
        QFont font = sidebar->font();
        font.setPixelSize(InterfaceFont::pixels(13));
        font.setWeight(QFont::DemiBold);
        int widest = 0;
        for (int row = 0; row < sidebar->count(); ++row)
            widest = std::max(widest, text_width(font, sidebar->item(row)->text()));
        // The item's padding on both sides and its marker on the left.
        sidebar->setFixedWidth(std::max(180, widest + 2 * 16 + 3 + 2));
    };
    fit_sidebar();
    ThemeFollower::on_change(_sidebar, fit_sidebar);

    _pending.on_idle([self = QPointer<SettingsDialog>(this)] {
        if (self && self->_released) self->deleteLater();
    });
}

SettingsDialog::~SettingsDialog() {
    // Work that outlives the dialog (only at exit, with the window) must not call back into it.
    _pending.on_idle({});
}

QWidget* SettingsDialog::build_sync_page() {
    auto* page = new SyncSettings(_config, _services.sync_engine, _services.token_store, _services.credential_store,
                                  _services.providers ? *_services.providers : ProviderSettings(), this);
    page->set_undo_offer(_services.undo_offer);
    return page;
}

QWidget* SettingsDialog::build_updates_page() {
    // A manual check started here reports over the main window if the dialog is gone by then.
    return new UpdateSettings(_config, _services.update_manager, this);
}

void SettingsDialog::build_sidebar() {
    _sidebar = new QListWidget(this);
    _sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    _sidebar->setFixedWidth(180);
    _sidebar->setFrameShape(QFrame::NoFrame);
    // Reached with Tab; the arrows change the page. No focus outline: the selected row shows where it is.
    _sidebar->setFocusPolicy(Qt::StrongFocus);
    ThemeFollower::set_style_sheet(_sidebar, [] {
        return QStringLiteral(
                   "QListWidget { background: %1; border: none; border-right: 1px solid %2; outline: none; }"
                   "QListWidget::item { padding: 10px 16px; font-size: 13px; color: %3; border-left: 3px solid "
                   "transparent; }"
                   "QListWidget::item:selected { background: %4; color: %5; font-weight: 600; "
                   "border-left: 3px solid %6; }"
                   "QListWidget::item:hover { background: %4; }")
            .arg(Colors::BG_DARKER, Colors::BORDER, Colors::TEXT_SECONDARY, Colors::BG_SURFACE, Colors::TEXT_PRIMARY,
                 Colors::ACCENT);
    });
}

void SettingsDialog::add_page(const QString& title, QWidget* page) {
    _sidebar->addItem(title);
    // A page taller than the dialog (a small screen) scrolls instead of being cut off.
    auto* scroll = new QScrollArea(_stack);
    scroll->setObjectName(QStringLiteral("settingsPageScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // No stop of its own for Tab: the focus goes to the page's controls, which it scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#settingsPageScroll { background: transparent; border: none; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(page);
    _stack->addWidget(scroll);
    // Turning the wheel to scroll a page must not change a list or a number it passes over
    // (a conflict strategy saved at once, say): the page scrolls instead.
    QList<QWidget*> wheel_takers;
    for (QComboBox* list : page->findChildren<QComboBox*>()) wheel_takers << list;
    for (QAbstractSpinBox* number : page->findChildren<QAbstractSpinBox*>()) wheel_takers << number;
    install_scroll_guard(wheel_takers);
}

QWidget* SettingsDialog::page(Row row) const {
    auto* scroll = qobject_cast<QScrollArea*>(_stack->widget(row));
    return scroll ? scroll->widget() : nullptr;
}

void SettingsDialog::release() {
    _released = true;
    if (_pending.count() == 0) deleteLater();
}

}  // namespace marivelt
