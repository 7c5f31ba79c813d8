#pragma once

#include "core/sync/providers/abstract_cloud_provider.h"
#include "core/sync/signin/provider_settings.h"
#include "ui/url_opener.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace marivelt {

class ConfigManager;
class CredentialStore;
class OneDriveProvider;
class PreSyncUndoNotice;
class SettingsForm;
class SyncEngine;
class SyncTokenStore;
class ToggleSwitch;

// A new provider for a display name ("OneDrive", "Google Drive", "Dropbox"), built
// without any network traffic. InvalidArgumentError "OneDrive Client ID not configured"
// (and the like) when this build has no client for it, "Unknown provider: NAME" for
// any other name.
CloudProviderPtr create_provider(const QString& name, const std::optional<QString>& proxy_url,
                                 const ProviderSettings& settings = {});

// The "Sync" page of the settings: provider, cloud folder, schedule, conflict strategy
// and proxy, each change saved at once; sign-in and sign-out; a sync by hand. It drives
// the sync engine directly and listens to none of its signals. Every service is optional.
class SyncSettings : public QWidget {
    Q_OBJECT

public:
    explicit SyncSettings(ConfigManager& config, SyncEngine* sync_engine = nullptr,
                          SyncTokenStore* token_store = nullptr, CredentialStore* credential_store = nullptr,
                          ProviderSettings providers = {}, QWidget* parent = nullptr);
    ~SyncSettings() override;

    // Asks whether to sign out of the provider in use (`current`) to use `chosen`; true
    // for yes. The default asks in a message box.
    using SignOutQuestion = std::function<bool(const QString& current, const QString& chosen, QWidget* parent)>;

    // How sign-in pages reach the browser; the system browser by default.
    void set_url_opener(UrlOpener open_url) { _open_url = std::move(open_url); }
    void set_sign_out_question(SignOutQuestion ask) { _ask_sign_out = std::move(ask); }
    // The records a full pull replaced can be brought back from here while the offer stands.
    void set_undo_offer(PreSyncUndoNotice* offer);

    QComboBox* provider_box() const { return _provider; }
    QLineEdit* folder_field() const { return _folder; }
    ToggleSwitch* auto_sync_switch() const { return _auto_sync; }
    QSpinBox* interval_box() const { return _interval; }
    QComboBox* strategy_box() const { return _strategy; }
    ToggleSwitch* proxy_switch() const { return _proxy_enabled; }
    QLineEdit* proxy_field() const { return _proxy_url; }
    QLabel* status_label() const { return _status; }
    QPushButton* connect_button() const { return _connect; }
    QPushButton* sync_now_button() const { return _sync_now; }
    QPushButton* disconnect_button() const { return _disconnect; }
    QPushButton* bring_back_button() const { return _bring_back; }

private:
    void build_controls();
    void build_buttons(QWidget& content);
    void build_bring_back(QWidget& content);
    void show_undo_offer();
    void refresh_status();
    void set_status_text(const QString& text);
    bool is_connected() const;
    // The engine's provider while it is signed in, else none.
    CloudProviderPtr signed_in_provider() const;
    std::optional<QString> proxy_in_use() const;

    void on_provider_changed(const QString& name);
    void on_folder_edited();
    void on_strategy_changed(const QString& entry);
    void on_proxy_toggled(bool enabled);
    void on_proxy_edited();

    void connect_provider();
    // The provider for a sign-in, or none after the failure has been shown.
    CloudProviderPtr build_provider(const QString& name);
    void sign_in_with_device_code(const QString& name, std::shared_ptr<OneDriveProvider> provider);
    void sign_in_with_authorization_code(const QString& name, CloudProviderPtr provider);
    void finish_sign_in(const QString& name, const CloudProviderPtr& provider);
    void sign_in_failed(const QString& text);
    void sync_now();
    void disconnect_provider();

    ConfigManager& _config;
    SyncEngine* _engine;
    SyncTokenStore* _token_store;
    CredentialStore* _credentials;
    ProviderSettings _providers;
    UrlOpener _open_url = system_browser();
    SignOutQuestion _ask_sign_out;
    // A sign-in under way shows its own texts; a run ending meanwhile leaves them.
    bool _signing_in = false;
    // The status line's colour, asked again after a theme change.
    QString (*_status_color)();
    std::unique_ptr<SettingsForm> _form;

    QComboBox* _provider = nullptr;
    QLineEdit* _folder = nullptr;
    ToggleSwitch* _auto_sync = nullptr;
    QSpinBox* _interval = nullptr;
    QComboBox* _strategy = nullptr;
    ToggleSwitch* _proxy_enabled = nullptr;
    QLineEdit* _proxy_url = nullptr;
    QLabel* _status = nullptr;
    QPushButton* _connect = nullptr;
    QPushButton* _sync_now = nullptr;
    QPushButton* _disconnect = nullptr;
    QWidget* _bring_back_row = nullptr;
    QPushButton* _bring_back = nullptr;
    QPointer<PreSyncUndoNotice> _undo_offer;
};

}  // namespace marivelt
