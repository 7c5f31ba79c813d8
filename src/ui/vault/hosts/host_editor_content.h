#pragma once

#include "ui/vault/hosts/host_editor_form.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QScrollArea;
class QTimer;

namespace marivelt {

class CredentialStore;
class IdentityManager;
class HostManager;
class Keychain;
class PortForwardManager;
class TunnelEngine;

// The vault page's host editor: one host at a time, saved by itself a moment after the
// last change. A save writes only the fields changed since the load onto the host as it
// is stored now, so moves, reorders and synced changes made meanwhile survive.
class HostEditorContent : public QWidget {
    Q_OBJECT

public:
    static constexpr int SAVE_DELAY_MS = 1000;

    HostEditorContent(HostManager& host_manager, CredentialStore* credential_store = nullptr,
                      IdentityManager* identities = nullptr, Keychain* keychain = nullptr, QWidget* parent = nullptr);

    // Writes a pending change of the current host first.
    void load_host(int host_id);
    // Runs a pending save at once.
    void flush();
    // Shows the stored state of the loaded host when no save is pending; a host gone
    // meanwhile is treated as deleted.
    void reload();

    std::optional<std::int64_t> host_id() const { return _host_id; }
    bool save_pending() const;
    void set_save_delay(int ms);
    HostEditorForm* form() const { return _form; }
    // As wide as the form, so whoever places the editor can give it room before it scrolls sideways.
    QSize minimumSizeHint() const override;
    // When given, "Delete" stops the running tunnels of the host's rules first.
    void set_tunnels(TunnelEngine* engine, PortForwardManager* rules) {
        _tunnel_engine = engine;
        _rules = rules;
    }

Q_SIGNALS:
    void host_saved();
    void host_deleted(int host_id);
    void connect_requested(int host_id);
    void identity_created();

private:
    void fill_identities();
    void fill_groups(std::optional<std::int64_t> selected);
    void select_identity(std::optional<std::int64_t> identity_id);
    void show_loaded(const Host& host);
    void on_field_changed(HostField field);
    void on_protocol_changed(const QString& protocol);
    void on_identity_chosen(int index);
    void create_identity();
    void schedule_save();
    void save();
    // Writes these fields of the form onto the host as stored now.
    void write_fields(const HostFieldSet& fields);
    // After a failed save: writes each changed field alone and says why the rest was not saved.
    void save_field_by_field(const QString& reason);
    void close_vanished();
    void on_tags_changed(const QList<int>& tag_ids);
    void show_tag_menu();
    void create_tag();
    void show_tags_from_store();
    void on_connect();
    void on_delete();
    // `color` is one of the Colors, read again after a theme change.
    void set_indicator(const QString& text, const QString* color);

    HostManager& _host_manager;
    CredentialStore* _credential_store;
    IdentityManager* _identities;
    Keychain* _keychain;
    TunnelEngine* _tunnel_engine = nullptr;
    PortForwardManager* _rules = nullptr;
    QScrollArea* _scroll;
    HostEditorForm* _form;
    QTimer* _save_timer;
    std::optional<std::int64_t> _host_id;
    // The protocol and ports as last loaded or saved: what a protocol switch compares with.
    Host _baseline;
    HostFieldSet _changed;
    int _identity_index = 0;  // the entry chosen before "+ Create new…"
};

}  // namespace marivelt
