/*
 * Builds the sync page of the settings and carries its choices to the config file, the token store
 * and the sync engine. Building shows the stored values first, then connects the page's handlers,
 * then sets the status line and buttons from the engine's state. A sign-in starts at Connect,
 * makes a provider, runs a device-code dialog or an authorization-code task, and ends in
 * finish_sign_in or sign_in_failed. The engine's provider, not the list, says who is signed in;
 * the page compares the two. _signing_in keeps a run that ends meanwhile from overwriting the
 * sign-in's own texts.
 */
#include "ui/settings/sync_settings.h"

#include "base/config.h"
#include "base/constants.h"
#include "core/sync/engine/conflict_resolver.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/signin/sync_proxy_setting.h"
#include "core/sync/signin/sync_token_store.h"
#include "ui/dialogs/device_code_dialog.h"
#include "ui/settings/authorization_code_sign_in.h"
#include "ui/settings/settings_form.h"
#include "ui/sync/pre_sync_undo_notice.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/toggle_switch.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace marivelt {

namespace {

const Logger sync_settings_log("marivelt.ui.settings.sync_settings");

// Both the list's first entry and the text stored under sync.provider while sync is off, so
// changing it would orphan stored values.
const QString NONE = QStringLiteral("None");
// Shared by the interval box and finish_sign_in, so that the minutes shown and the minutes used
// agree when nothing is stored.
constexpr int DEFAULT_INTERVAL_MINUTES = 5;
constexpr int LABEL_WIDTH = 120;

// Conflict strategy entries and their stored values, in list order.
const std::pair<QString, QString> STRATEGIES[] = {
    {QStringLiteral("Last Write Wins"), QStringLiteral("last_write_wins")},
    {QStringLiteral("Keep Local"), QStringLiteral("keep_local")},
    {QStringLiteral("Keep Remote"), QStringLiteral("keep_remote")},
};

// Maps a stored value to its list entry, "keep_local" to "Keep Local". A value missing from the
// table gives the first entry, "Last Write Wins".
QString strategy_entry(const QString& value) {
    for (const auto& [entry, stored] : STRATEGIES)
        if (stored == value) return entry;
    return STRATEGIES[0].first;
}

// The way back: "Keep Remote" gives "keep_remote", and an unknown entry gives "last_write_wins".
// The form uses it for storing and on_strategy_changed for the engine, so both get the same value.
QString strategy_value(const QString& entry) {
    for (const auto& [shown, value] : STRATEGIES)
        if (shown == entry) return value;
    return STRATEGIES[0].second;
}

// "Marivelt" -> "/Marivelt", "" -> "/", blanks around removed; nothing else changes.
QString normalised_folder(const QString& text) {
    // Trimming comes first: " /Backup" would otherwise fail the slash test and become "/ /Backup".
    const QString folder = text.trimmed();
    return folder.startsWith('/') ? folder : QStringLiteral("/") + folder;
}

// Passed as a function rather than as finished text, so the colours are read again whenever the
// style is rebuilt. The four values go into one arg() call, which fills %1 to %4 together.
QString field_style() {
    return QStringLiteral(
               "QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 4px; padding: 4px 8px; "
               "font-size: 13px; } QLineEdit:disabled { color: %4; }")
        .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER, quiet_text());
}

QPushButton* action_button(const QString& text, const QString& css_class, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    // Set before the button is first shown, because Qt does not restyle a widget by itself when a
    // property used in a style selector changes.
    if (!css_class.isEmpty()) button->setProperty("cssClass", css_class);
    return button;
}

// Blocks in a message box until answered. No is the default button, so pressing Enter at once
// keeps the current sign-in.
bool ask_to_sign_out(const QString& current, const QString& chosen, QWidget* parent) {
    return QMessageBox::question(
               parent, QStringLiteral("Sign Out of %1?").arg(current),
               QStringLiteral("Sync is signed in to %1. Sign out of %1 to sync with %2 instead? Your records stay on "
                              "this device; connect to %2 afterwards.")
                   .arg(current, chosen),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// Takes the provider by value so that the coroutine's frame owns a reference until the disconnect
// has finished; a reference parameter could dangle once the caller returns.
QCoro::Task<> sign_out(CloudProviderPtr provider) {
    QCoro::Task<> signing_out = provider->disconnect();
    co_await std::move(signing_out);
}

}  // namespace

// Each branch checks its client setting before constructing, so a missing one is reported at
// Connect rather than midway through a sign-in. The names tested here must match the list's
// entries, and is_connected later compares the list's text with provider_name().
CloudProviderPtr create_provider(const QString& name, const std::optional<QString>& proxy_url,
                                 const ProviderSettings& settings) {
    if (name == QLatin1String("OneDrive")) {
        if (settings.onedrive_client_id.isEmpty()) throw InvalidArgumentError("OneDrive Client ID not configured");
        return std::make_shared<OneDriveProvider>(settings.onedrive_client_id, proxy_url, settings.onedrive);
    }
    if (name == QLatin1String("Google Drive")) {
        if (settings.google_client_id.isEmpty()) throw InvalidArgumentError("Google Drive Client ID not configured");
        return std::make_shared<GoogleDriveProvider>(settings.google_client_id, settings.google_client_secret,
                                                     settings.redirect_uri(), proxy_url, settings.google_drive);
    }
    if (name == QLatin1String("Dropbox")) {
        if (settings.dropbox_app_key.isEmpty()) throw InvalidArgumentError("Dropbox App Key not configured");
        return std::make_shared<DropboxProvider>(settings.dropbox_app_key, settings.redirect_uri(), proxy_url,
                                                 settings.dropbox);
    }
    // Also reached by "None", which connect_provider turns away before it gets here.
    throw InvalidArgumentError(QStringLiteral("Unknown provider: %1").arg(name).toStdString());
}

SyncSettings::SyncSettings(ConfigManager& config, SyncEngine* sync_engine, SyncTokenStore* token_store,
                           CredentialStore* credential_store, ProviderSettings providers, QWidget* parent)
    : QWidget(parent),
      _config(config),
      _engine(sync_engine),
      _token_store(token_store),
      _credentials(credential_store),
      _providers(std::move(providers)),
      _ask_sign_out(ask_to_sign_out),
      _status_color(quiet_text) {
    // Must come first: the connections below need the widgets it creates. The form also connects
    // its own handlers in here, and Qt runs slots in connection order, so a changed key is stored
    // before the page's handler for the same signal runs.
    build_controls();
    // Every control shows its stored value by now: the handlers below are the only writers.
    connect(_provider, &QComboBox::currentTextChanged, this, &SyncSettings::on_provider_changed);
    // editingFinished comes on Enter or loss of focus, so half-typed text is not stored. The proxy
    // address below works the same way.
    connect(_folder, &QLineEdit::editingFinished, this, &SyncSettings::on_folder_edited);
    connect(_strategy, &QComboBox::currentTextChanged, this, &SyncSettings::on_strategy_changed);
    connect(_proxy_enabled, &ToggleSwitch::toggled, this, &SyncSettings::on_proxy_toggled);
    connect(_proxy_url, &QLineEdit::editingFinished, this, &SyncSettings::on_proxy_edited);
    connect(_connect, &QPushButton::clicked, this, &SyncSettings::connect_provider);
    connect(_sync_now, &QPushButton::clicked, this, &SyncSettings::sync_now);
    connect(_disconnect, &QPushButton::clicked, this, &SyncSettings::disconnect_provider);
    // A run may find the sign-in refused by the service: the status says so at once, and
    // Connect is usable again without a Disconnect first.
    if (_engine) {
        // Having the page as context object ends the connection when the page is destroyed.
        connect(_engine, &SyncEngine::run_ended, this, [this] {
            if (!_signing_in) refresh_status();
        });
    }
    // Replaces the placeholder status text and sets the buttons; until here Connect is enabled
    // even with "None" chosen.
    refresh_status();
}

// Defined here, where SettingsForm is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
SyncSettings::~SyncSettings() = default;

// Creates the widgets from top to bottom in the order they appear. _form has to be set before
// build_buttons and build_bring_back, which add to its layout.
void SyncSettings::build_controls() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the viewport, so the word-wrapped labels wrap instead
    // of staying at their own size.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("syncSettingsContent"));
    // The selector names the content widget, so the background does not spread to the controls
    // inside it. It has to match the object name set above.
    ThemeFollower::set_style_sheet(
        content, [] { return QStringLiteral("#syncSettingsContent { background: %1; }").arg(Colors::BG_PRIMARY); });
    scroll->setWidget(content);

    // The form's own handlers store the plain keys; the page adds what reaches the engine.
    _form = std::make_unique<SettingsForm>(_config, *content);
    SettingsForm& form = *_form;
    form.layout()->setSpacing(6);
    // Applies only to labels made afterwards, so it precedes the first row.
    form.set_label_width(LABEL_WIDTH);
    form.add_title(QStringLiteral("Cloud Sync"));
    auto* description =
        new QLabel(QStringLiteral("Sync your hosts, keys, and settings across devices via cloud storage."), content);
    description->setWordWrap(true);
    ThemeFollower::set_style_sheet(description, [] {
        return QStringLiteral("font-size: 12px; color: %1; margin-bottom: 4px;").arg(Colors::TEXT_SECONDARY);
    });
    form.layout()->addWidget(description);

    form.add_section(QStringLiteral("Connection"), 10);
    // "None" stands first because the list falls back to its first item: a stored "Dropbox" that
    // is not among the offered providers shows as "None".
    _provider = form.add_choice(QStringLiteral("Provider"), "sync.provider",
                                QStringList{NONE} + _providers.offered_providers(), NONE);
    auto* folder_cell = new QWidget(content);
    auto* folder_column = new QVBoxLayout(folder_cell);
    folder_column->setContentsMargins(0, 0, 0, 0);
    folder_column->setSpacing(2);
    // Shows the stored text as it is; it is normalised when an edit ends and again in
    // finish_sign_in.
    _folder = new QLineEdit(_config.get_string("sync.cloud_folder", QStringLiteral("/Marivelt")), folder_cell);
    _folder->setObjectName(QStringLiteral("sync.cloud_folder"));
    _folder->setPlaceholderText(QStringLiteral("/Marivelt"));
    ThemeFollower::set_style_sheet(_folder, field_style);
    folder_column->addWidget(_folder);
    auto* hint = new QLabel(QStringLiteral("Folder will be created automatically if it doesn't exist."), folder_cell);
    ThemeFollower::set_style_sheet(hint,
                                   [] { return QStringLiteral("font-size: 10px; color: %1;").arg(quiet_text()); });
    folder_column->addWidget(hint);
    form.add_row(QStringLiteral("Cloud Folder"), folder_cell);

    form.add_section(QStringLiteral("Behavior"), 10);
    _auto_sync = form.add_toggle(QStringLiteral("Auto Sync"), "sync.auto_sync", false);
    _interval = form.add_spin_box(QStringLiteral("Sync Interval"), "sync.interval_minutes", 1, 60, 1,
                                  QStringLiteral(" min"), DEFAULT_INTERVAL_MINUTES);
    _interval->setFixedWidth(100);
    form.add_toggle(QStringLiteral("Sync on Startup"), "sync.sync_on_start", false);
    form.add_toggle(QStringLiteral("Sync on Close"), "sync.sync_on_close", false);
    QStringList entries;
    for (const auto& [entry, value] : STRATEGIES) entries << entry;
    // The fallback is a stored value, not an entry: "last_write_wins" passes through
    // strategy_entry and shows as "Last Write Wins".
    _strategy = form.add_choice(QStringLiteral("Conflict Strategy"), "sync.conflict_strategy", entries,
                                STRATEGIES[0].second, strategy_entry, strategy_value);

    form.add_section(QStringLiteral("Proxy"), 10);
    // The proxy controls are made by hand because the address has to pass through SyncProxySetting
    // before it is stored, which the form's own rows do not do.
    _proxy_enabled = new ToggleSwitch(_config.get_bool(SyncProxySetting::ENABLED_KEY, false), content);
    _proxy_enabled->setObjectName(QString::fromLatin1(SyncProxySetting::ENABLED_KEY));
    form.add_row(QStringLiteral("Use Proxy"), _proxy_enabled);
    _proxy_url = new QLineEdit(_config.get_string(SyncProxySetting::URL_KEY, QString()), content);
    _proxy_url->setObjectName(QString::fromLatin1(SyncProxySetting::URL_KEY));
    _proxy_url->setPlaceholderText(QStringLiteral("http://proxy.example.com:8080"));
    ThemeFollower::set_style_sheet(_proxy_url, field_style);
    // Sets the starting state; on_proxy_toggled keeps the field in step with the switch
    // afterwards.
    _proxy_url->setEnabled(_proxy_enabled->is_checked());
    form.add_row(QStringLiteral("Proxy URL"), _proxy_url);

    form.layout()->addSpacing(8);
    _status = new QLabel(QStringLiteral("Not connected"), content);
    _status->setWordWrap(true);
    form.layout()->addWidget(_status);
    build_buttons(*content);
    build_bring_back(*content);
    form.add_stretch();
}

void SyncSettings::build_buttons(QWidget& content) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    _connect = action_button(QStringLiteral("Connect"), QStringLiteral("primary"), &content);
    _sync_now = action_button(QStringLiteral("Sync Now"), QString(), &content);
    _disconnect = action_button(QStringLiteral("Disconnect"), QStringLiteral("danger"), &content);
    _sync_now->setEnabled(false);
    _disconnect->setEnabled(false);
    row->addWidget(_connect);
    row->addWidget(_sync_now);
    row->addWidget(_disconnect);
    row->addStretch(1);
    _form->layout()->addLayout(row);
}

// Gives nothing when the engine holds a provider whose sign-in is no longer valid, so the page
// shows it as not connected and offers Connect again.
CloudProviderPtr SyncSettings::signed_in_provider() const {
    if (!_engine) return nullptr;
    CloudProviderPtr provider = _engine->provider();
    return provider && provider->is_authenticated() ? provider : nullptr;
}

void SyncSettings::build_bring_back(QWidget& content) {
    _bring_back_row = new QWidget(&content);
    auto* column = new QVBoxLayout(_bring_back_row);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(6);
    auto* note = new QLabel(QStringLiteral("The last sync replaced this device's records by the cloud copy another "
                                           "device forced."),
                            _bring_back_row);
    note->setWordWrap(true);
    ThemeFollower::set_style_sheet(
        note, [] { return QStringLiteral("font-size: 12px; color: %1;").arg(Colors::TEXT_SECONDARY); });
    column->addWidget(note);
    _bring_back = action_button(QStringLiteral("Bring Back What Was Here"), QString(), _bring_back_row);
    column->addWidget(_bring_back, 0, Qt::AlignLeft);
    // The notice is looked up at the click, not captured, so a replaced one is not used and a
    // destroyed one reads as null.
    connect(_bring_back, &QPushButton::clicked, this, [this] {
        if (_undo_offer) _undo_offer->offer_undo(window());
    });
    _bring_back_row->hide();
    _form->layout()->addWidget(_bring_back_row);
}

// Drops the old notice's signals before taking the new one, so the old one can no longer change
// the row and passing the same notice twice does not connect it twice. Null hides the row.
void SyncSettings::set_undo_offer(PreSyncUndoNotice* offer) {
    if (_undo_offer) disconnect(_undo_offer, nullptr, this, nullptr);
    _undo_offer = offer;
    if (offer) connect(offer, &PreSyncUndoNotice::offer_changed, this, &SyncSettings::show_undo_offer);
    show_undo_offer();
}

void SyncSettings::show_undo_offer() {
    _bring_back_row->setVisible(_undo_offer && !_undo_offer->offered_copy().isEmpty());
}

bool SyncSettings::is_connected() const {
    // Signed in to the provider the list shows, not to another one.
    const CloudProviderPtr provider = signed_in_provider();
    return provider && provider->provider_name() == _provider->currentText();
}

// Derives the status line and the three buttons from the list and the engine. With "None" all
// three are off; with "Dropbox" chosen but not signed in, only Connect is on; once connected, only
// the other two are. It overwrites whatever the status line says, error texts included.
void SyncSettings::refresh_status() {
    const QString name = _provider->currentText();
    QString text;
    bool connected = false;
    if (name == NONE) {
        text = QStringLiteral("Sync disabled");
        _status_color = quiet_text;
    } else if (is_connected()) {
        connected = true;
        text = QStringLiteral("Connected to ") + name;
        // The lambda captures nothing, which is what lets it convert to the plain function pointer
        // _status_color.
        _status_color = [] { return Colors::SUCCESS; };
    } else {
        text = QStringLiteral("Not connected to ") + name;
        _status_color = quiet_text;
    }
    set_status_text(text);
    _connect->setEnabled(name != NONE && !connected);
    _sync_now->setEnabled(connected);
    _disconnect->setEnabled(connected);
}

// Changes the text but keeps the colour last chosen by refresh_status, which therefore sets
// _status_color before calling this. The style captures a copy of the pointer, so it does not
// depend on the page's member.
void SyncSettings::set_status_text(const QString& text) {
    _status->setText(text);
    ThemeFollower::set_style_sheet(
        _status, [colour = _status_color] { return QStringLiteral("font-size: 12px; color: %1;").arg(colour()); });
}

// Built afresh from the config for each sign-in, so an edited proxy takes effect at the next
// Connect.
std::optional<QString> SyncSettings::proxy_in_use() const {
    return SyncProxySetting(_config, _credentials).in_use();
}

// Choosing "None" detaches the engine's provider without signing out. Choosing another service
// while signed in asks first, then either disconnects or puts the list back. In the remaining
// cases only the status is refreshed.
void SyncSettings::on_provider_changed(const QString& name) {
    // Tests for any provider, signed in or not, so one whose sign-in has lapsed is detached as
    // well.
    if (name == NONE && _engine && _engine->provider()) {
        // The stored tokens stay: choosing the provider again needs only a new Connect.
        _engine->stop_auto_sync();
        _engine->set_provider(nullptr);
    } else if (const CloudProviderPtr current = signed_in_provider();
               current && name != NONE && current->provider_name() != name) {
        // One provider at a time: the sign-in in use ends first, or the choice goes back
        // to it (which stores its name again), so the list never names another service.
        const QString current_name = current->provider_name();
        if (!_ask_sign_out(current_name, name, window())) {
            // This emits currentTextChanged and enters the method again. Signed in to Dropbox,
            // choosing OneDrive and answering No comes back with "Dropbox", which matches the
            // provider and ends in refresh_status, so no refresh is needed here.
            _provider->setCurrentText(current_name);
            return;
        }
        // Refreshes the status itself; the list already shows the new name, so Connect is then
        // offered for that one.
        disconnect_provider();
        return;
    }
    refresh_status();
}

void SyncSettings::on_folder_edited() {
    const QString folder = normalised_folder(_folder->text());
    // setText does not emit editingFinished, so this does not call the handler again.
    if (_folder->text() != folder) _folder->setText(folder);
    store_setting(_config, "sync.cloud_folder", folder.toStdString());
    if (_engine) _engine->set_cloud_folder(folder);
}

// Only passes the choice to the engine; the form has stored the key already.
void SyncSettings::on_strategy_changed(const QString& entry) {
    if (_engine) _engine->conflict_resolver().set_strategy(conflict_strategy_from_text(strategy_value(entry)));
}

// The address itself is left in the config, so switching the proxy back on finds it again.
void SyncSettings::on_proxy_toggled(bool enabled) {
    store_setting(_config, SyncProxySetting::ENABLED_KEY, enabled);
    _proxy_url->setEnabled(enabled);
}

void SyncSettings::on_proxy_edited() {
    // Exceptions are caught here because Qt does not support them leaving a slot.
    try {
        // Runs before anything is saved: if it throws, the field and the stored address keep their
        // old values.
        const SyncProxySetting::Stored stored = SyncProxySetting(_config, _credentials).set_url(_proxy_url->text());
        // The field shows the address in the form it was stored, which may differ from what was
        // typed.
        if (_proxy_url->text() != stored.url) _proxy_url->setText(stored.url);
        store_setting(_config, SyncProxySetting::URL_KEY, stored.url.toStdString());
        // The address has been saved by now; the message concerns only the password.
        if (stored.password_dropped) {
            set_status_text(QStringLiteral("Proxy password not stored: the vault is locked"));
        }
    } catch (const std::exception& failure) {
        sync_settings_log.exception(failure, "Could not store the proxy address");
        set_status_text(QStringLiteral("Could not store the proxy address: ") + error_text(failure));
    }
}

// Starts a sign-in and leaves its end to finish_sign_in or sign_in_failed, which both clear
// _signing_in. A new way out must go through one of them, or later runs would no longer refresh
// the status.
void SyncSettings::connect_provider() {
    const QString name = _provider->currentText();
    if (!_engine || name == NONE) return;
    _signing_in = true;
    set_status_text(QStringLiteral("Connecting..."));
    // Prevents a second sign-in while the dialog or the task is running, since the event loop
    // still delivers clicks.
    _connect->setEnabled(false);
    try {
        const CloudProviderPtr provider = build_provider(name);
        // build_provider has already shown the reason and reset the state through sign_in_failed.
        if (!provider) return;
        // The type chosen by create_provider decides the flow: OneDrive signs in with a device
        // code, the others through a redirect to a local callback port.
        if (auto onedrive = std::dynamic_pointer_cast<OneDriveProvider>(provider)) {
            sign_in_with_device_code(name, std::move(onedrive));
        } else {
            sign_in_with_authorization_code(name, provider);
        }
    } catch (const std::exception& failure) {
        // Covers failures raised while setting up or in the dialog; those inside the started task
        // go to the handler given to start_task.
        sync_settings_log.exception(failure, "Sign-in to %s failed", name);
        sign_in_failed(QStringLiteral("Sign-in failed: ") + error_text(failure));
    }
}

CloudProviderPtr SyncSettings::build_provider(const QString& name) {
    try {
        return create_provider(name, proxy_in_use(), _providers);
    } catch (const InvalidArgumentError& refused) {
        // A refusal from create_provider is already a readable message, so it is shown unprefixed
        // and not logged, unlike the failures below.
        sign_in_failed(error_text(refused));
    } catch (const std::exception& failure) {
        sync_settings_log.exception(failure, "Failed to initialize sync provider %s", name);
        sign_in_failed(QStringLiteral("Provider initialization failed: ") + error_text(failure));
    }
    return nullptr;
}

void SyncSettings::sign_in_with_device_code(const QString& name, std::shared_ptr<OneDriveProvider> provider) {
    // exec() runs a nested event loop in which this page can be destroyed, so the guard is taken
    // beforehand. For the same reason connect_provider must not touch members after this method
    // returns.
    const QPointer<SyncSettings> self(this);
    const QPointer<DeviceCodeDialog> dialog = new DeviceCodeDialog(provider, _open_url, window());
    const int result = dialog->exec();
    // If the parent window has already deleted the dialog, the pointer is null and the delete does
    // nothing.
    delete dialog.data();
    // The page may have gone with its settings dialog while the sign-in ran.
    if (!self) return;
    if (result == QDialog::Accepted) {
        finish_sign_in(name, provider);
    } else {
        sign_in_failed(QStringLiteral("Authentication cancelled"));
    }
}

void SyncSettings::sign_in_with_authorization_code(const QString& name, CloudProviderPtr provider) {
    SignInReport report;
    report.progress = [this](const QString& text) { set_status_text(text); };
    // Captures the name and the provider by value: the task outlasts this call, and the result
    // must be filed under the name the sign-in began with.
    report.signed_in = [this, name, provider] { finish_sign_in(name, provider); };
    report.failed = [this](const QString& text) { sign_in_failed(text); };
    start_task(authorization_code_sign_in(provider, _providers.callback_port, _open_url, QPointer<QObject>(this),
                                          std::move(report)),
               [self = QPointer<SyncSettings>(this)](const std::exception& failure) {
                   sync_settings_log.exception(failure, "Sign-in failed");
                   if (self) self->sign_in_failed(QStringLiteral("Sign-in failed: ") + error_text(failure));
               });
}

// Puts a signed-in provider to work. _engine is not checked because connect_provider has refused
// to start without one. The order matters: provider, folder and token callback are in place before
// automatic sync may start a run.
void SyncSettings::finish_sign_in(const QString& name, const CloudProviderPtr& provider) {
    _signing_in = false;
    if (_token_store) {
        if (const std::optional<ProviderTokens> tokens = provider->get_tokens())
            _token_store->save_tokens(name, tokens->access, tokens->refresh);
    }
    _engine->set_provider(provider);
    // Normalised again because the field may still show a stored text that was never edited:
    // "Marivelt" goes to the engine as "/Marivelt".
    _engine->set_cloud_folder(normalised_folder(_folder->text()));
    if (_token_store) {
        // Captures the store and the name, not the page, so renewed tokens can be saved after the
        // settings are closed. The store must therefore outlive the engine's use of the callback.
        _engine->set_token_save_callback([store = _token_store, name](const QString& access, const QString& refresh) {
            store->save_tokens(name, access, refresh);
        });
    }
    // Read from the config rather than the controls, as the form saves both keys on each change.
    if (_config.get_bool("sync.auto_sync", false))
        _engine->start_auto_sync(_config.get_int("sync.interval_minutes", DEFAULT_INTERVAL_MINUTES));
    refresh_status();
}

// Does not call refresh_status, which would replace the reason with "Not connected to ...".
// Connect is enabled again for a retry unless the list has moved to "None".
void SyncSettings::sign_in_failed(const QString& text) {
    _signing_in = false;
    set_status_text(text);
    _connect->setEnabled(_provider->currentText() != NONE);
}

// Returns once the run is started; the page updates its status when run_ended arrives.
void SyncSettings::sync_now() {
    // The engine's signals report the run: the top bar's indicator and the toasts.
    if (_engine) start_task(_engine->sync());
}

// Ends the sign-in of the engine's provider, whatever the list shows. The sign-out is started but
// not awaited, so the page shows the new state without waiting for the service.
void SyncSettings::disconnect_provider() {
    if (!_engine) return;
    const CloudProviderPtr provider = _engine->provider();
    if (!provider) return;
    // The task holds its own reference: the engine lets go of the provider below.
    start_task(sign_out(provider));
    // Stops the schedule before the provider is taken away, so no timed run starts without one.
    _engine->stop_auto_sync();
    _engine->set_provider(nullptr);
    // Uses the provider's own name, not the list's: when called from on_provider_changed the list
    // already shows the new service, whose tokens must stay.
    if (_token_store) _token_store->clear_tokens(provider->provider_name());
    refresh_status();
}

}  // namespace marivelt
