#pragma once

#include "core/database/database.h"
#include "core/records/host_user_password_manager.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/state/sync_state.h"
#include "support/folder_cloud_provider.h"
#include "utils/worker_pool.h"

#include <QStringList>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace marivelt::testing {

// Runs a task on the event loop to its end; returns the failure's text, empty on success.
QString finish(QCoro::Task<> task, int timeout_ms = 20000);

// A payload over the tags table (name, colour), enough to exercise the payload rules.
SyncPayloadSpec tags_payload();

// One device: its own data folder with database, credential store, sync state and
// engine, a provider on the shared cloud folder, and what the engine signalled.
struct SyncDevice {
    SyncDevice(const QString& cloud_root, WorkerPool& workers);
    ~SyncDevice();

    QTemporaryDir dir;
    QString data_dir;
    std::unique_ptr<Database> database;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<IdentityManager> identities;
    std::unique_ptr<HostUserPasswordManager> user_passwords;
    std::unique_ptr<SyncState> state;
    std::unique_ptr<SyncEngine> engine;
    std::shared_ptr<FolderCloudProvider> provider;

    // "started", "completed", "error: …", "conflict vault.key remote", "skipped offline",
    // "vault_key_changed", "config_pulled", in the order they came.
    QStringList events;
    std::optional<SyncStats> stats;
    // vault_joined signals, kept apart from the events.
    int joins = 0;

    // Lets the engine put a cloud key file that the remembered password does not open
    // to this device's user: `answer` gives the password typed, none for a dismissed
    // question; a typed password is tried as the dialog would. The questions are kept.
    using KeyAnswer = std::function<std::optional<QString>(SyncEngine::KeyQuestion)>;
    void answer_key_questions(KeyAnswer answer);
    std::vector<SyncEngine::KeyQuestion> questions;

    QString path(const QString& name) const;
    // As the program's next start on the same data folder: a new database connection,
    // credential store (locked), sync state read from its file and engine with the same
    // payloads; the provider stays signed in.
    void restart();
    // Runs one sync to its end; clears the events first.
    void sync();
    QByteArray read(const QString& name) const;
    void write(const QString& name, const QByteArray& bytes);
    // Sets a file's modification time, seconds since the epoch.
    void touch(const QString& name, qint64 seconds);

    void add_tag(const QString& uuid, const QString& name, const QString& color, const QString& updated_at);
    std::optional<QString> tag_color(const QString& uuid) const;
    std::int64_t tag_count() const;
    // The password of the identity of that label as this device opens it, or what kept it from opening.
    std::optional<QString> identity_secret(const QString& label) const;

private:
    void build_engine(std::vector<SyncPayloadSpec> payloads);

    WorkerPool& _workers;
};

// Two devices on one fake cloud folder, with fast key derivation.
struct SyncHarness {
    SyncHarness();
    ~SyncHarness();

    QTemporaryDir cloud;
    WorkerPool workers{4};
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;

    QString cloud_file(const QString& name) const;
    QByteArray cloud_bytes(const QString& name) const;
};

}  // namespace marivelt::testing
