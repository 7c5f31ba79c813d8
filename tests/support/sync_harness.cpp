/*
 * Builds two complete devices that sync through one shared folder, all inside the test process.
 * Each device owns its database, secrets, sync state and engine, and build_engine() ties them
 * together with callbacks and records the engine's signals. A test changes data on one device,
 * calls sync() and then reads events, stats or the tables. The engine refers to the other parts of
 * its device, so it is built last and destroyed first, both in restart() and in the destructors.
 * The harness owns the cloud folder and worker pool that both devices use.
 */
#include "support/sync_harness.h"

#include "base/constants.h"
#include "core/sync/engine/vault_key_check.h"
#include "support/task_runner.h"
#include "utils/crypto.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace marivelt::testing {

// A failure without a text becomes "(error)", because an empty result means success to the
// callers.
QString finish(QCoro::Task<> task, int timeout_ms) {
    const TaskOutcome<bool> outcome = run_task(std::move(task), timeout_ms);
    if (outcome.value) return {};
    return outcome.error.isEmpty() ? QStringLiteral("(error)") : outcome.error;
}

SyncPayloadSpec tags_payload() {
    SyncPayloadSpec spec;
    spec.name = QStringLiteral("tags");
    spec.file_name = QStringLiteral("sync_tags_v1.json");
    spec.version = 1;
    spec.applied_log = QStringLiteral("Applied merged tags payload to local DB");
    SyncEntity tags;
    tags.entity_type = QStringLiteral("tags");
    tags.table = QStringLiteral("tags");
    tags.fields = {{QStringLiteral("name"), SyncFieldType::TEXT}, {QStringLiteral("color"), SyncFieldType::TEXT}};
    tags.required = {QStringLiteral("name")};
    spec.entities.push_back(std::move(tags));
    return spec;
}

// data_dir is taken from `dir`, which works because `dir` is declared first and so exists already.
// The database comes before the stores, which are built on it, and the engine comes last because
// it needs them all.
SyncDevice::SyncDevice(const QString& cloud_root, WorkerPool& workers) : data_dir(dir.path()), _workers(workers) {
    database = std::make_unique<Database>(path("marivelt.db"));
    database->initialize();
    credentials = std::make_unique<CredentialStore>(*database, path("vault.key"));
    identities = std::make_unique<IdentityManager>(*database, *credentials);
    user_passwords = std::make_unique<HostUserPasswordManager>(*database, *credentials);
    state = std::make_unique<SyncState>(path("sync_state.json"));
    provider = std::make_shared<FolderCloudProvider>(cloud_root);
    build_engine({tags_payload()});
}

// Replaces the engine and wires the new one from nothing, since callbacks and signal connections
// belong to one engine. The lambdas capture `this` and look up `credentials` when called, so the
// device must stay at its address and outlive the engine.
void SyncDevice::build_engine(std::vector<SyncPayloadSpec> payloads) {
    engine = std::make_unique<SyncEngine>(data_dir, *database, *state, _workers);
    engine->set_payloads(std::move(payloads));
    SyncEngine::VaultKeyHandling keys;
    keys.check = [check = VaultKeyCheck(*credentials, path("vault.key"))](const QByteArray& candidate) {
        return check.refusal(candidate);
    };
    keys.install = [this](const QByteArray& candidate) { return credentials->adopt_key_file(candidate); };
    // can_ask is left unset here; answer_key_questions() installs a set of handlers that has it.
    engine->set_vault_key_handling(std::move(keys));
    engine->set_key_change_gate(&credentials->key_changes());
    PreSyncRestore::CopyKeys copy_keys;
    copy_keys.opens = [this](const QByteArray& key_file) {
        return credentials->opens_with_remembered_password(key_file);
    };
    copy_keys.carry = [this](const QString& copy, const QByteArray& key_file, const std::optional<QString>& password,
                             const std::function<void()>& then) {
        return credentials->carry_secrets_of_copy(copy, key_file, then, password);
    };
    engine->set_copy_keys(std::move(copy_keys));
    engine->set_secret_check([this](const QByteArray& token) { return credentials->try_decrypt_bytes(token); });
    // The cloud is a local folder, so the probe reports a connection without touching the network.
    engine->set_connectivity_probe([](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return true; });
    engine->set_provider(provider);

    // These connections have no context object, so the lambdas run directly in the thread that
    // emits, and the connections end when the engine is destroyed.
    QObject::connect(engine.get(), &SyncEngine::sync_started, [this] { events << "started"; });
    QObject::connect(engine.get(), &SyncEngine::sync_completed, [this](const SyncStats& result) {
        events << "completed";
        stats = result;
    });
    QObject::connect(engine.get(), &SyncEngine::sync_error,
                     [this](const QString& message) { events << "error: " + message; });
    QObject::connect(engine.get(), &SyncEngine::sync_conflict, [this](const QString& file, const QString& winner) {
        events << "conflict " + file + " " + winner;
    });
    QObject::connect(engine.get(), &SyncEngine::sync_skipped,
                     [this](const QString& reason) { events << "skipped " + reason; });
    QObject::connect(engine.get(), &SyncEngine::vault_key_changed, [this] { events << "vault_key_changed"; });
    QObject::connect(engine.get(), &SyncEngine::config_pulled, [this] { events << "config_pulled"; });
    QObject::connect(engine.get(), &SyncEngine::vault_joined, [this] { ++joins; });
}

// Takes the parts down in reverse order of their dependencies before opening the same files again.
// The recorded events, stats, joins and questions stay. The new engine has the plain key handlers
// again, so a test that wants questions answered must call answer_key_questions() once more.
void SyncDevice::restart() {
    // A copy, because the engine that holds the payloads is destroyed on the next line.
    const std::vector<SyncPayloadSpec> payloads = engine->payloads();
    engine.reset();
    user_passwords.reset();
    identities.reset();
    credentials.reset();
    state.reset();
    database->close();
    database = std::make_unique<Database>(path("marivelt.db"));
    database->initialize();
    credentials = std::make_unique<CredentialStore>(*database, path("vault.key"));
    identities = std::make_unique<IdentityManager>(*database, *credentials);
    user_passwords = std::make_unique<HostUserPasswordManager>(*database, *credentials);
    state = std::make_unique<SyncState>(path("sync_state.json"));
    build_engine(payloads);
}

SyncDevice::~SyncDevice() {
    // The engine's callbacks reach into the credential store and database, so it has to go while
    // both still exist.
    engine.reset();
    database->close();
}

// Replaces the key handlers with a set that may ask while the store is unlocked. The slot added
// here runs after the one from build_engine(), so "vault_key_changed" is already in the events
// when `answer` is called. Each call adds another slot, so one call per engine is enough.
void SyncDevice::answer_key_questions(KeyAnswer answer) {
    SyncEngine::VaultKeyHandling keys;
    keys.check = [check = VaultKeyCheck(*credentials, path("vault.key"))](const QByteArray& candidate) {
        return check.refusal(candidate);
    };
    keys.install = [this](const QByteArray& candidate) { return credentials->adopt_key_file(candidate); };
    keys.can_ask = [this] { return credentials->is_unlocked(); };
    engine->set_vault_key_handling(std::move(keys));
    QObject::connect(engine.get(), &SyncEngine::vault_key_changed, [this, answer = std::move(answer)] {
        const std::optional<SyncEngine::KeyQuestion> why = engine->vault_key_question();
        // The signal can arrive with no question pending; then nothing is recorded or answered.
        if (!why) return;
        questions.push_back(*why);
        // With no password, as for a dismissed question, the question stays recorded but no key
        // file is adopted.
        if (const std::optional<QString> password = answer(*why))
            credentials->adopt_key_file(engine->offered_vault_key(), *password);
    });
}

QString SyncDevice::path(const QString& name) const {
    return QDir(data_dir).filePath(name);
}

// Failures show up in two ways: "error: " comes from the engine's signal, "raised: " from the task
// itself failing or not finishing. stats stays empty unless sync_completed arrives.
void SyncDevice::sync() {
    events.clear();
    stats.reset();
    const QString failure = finish(engine->sync());
    if (!failure.isEmpty()) events << "raised: " + failure;
}

// A missing file and an empty one both give an empty result.
QByteArray SyncDevice::read(const QString& name) const {
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void SyncDevice::write(const QString& name, const QByteArray& bytes) {
    QFile file(path(name));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// ReadWrite keeps the contents, where WriteOnly alone would truncate the file. The time can only
// be set on an open file; a value of 60 means one minute past midnight UTC on 1 January 1970.
void SyncDevice::touch(const QString& name, qint64 seconds) {
    QFile file(path(name));
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
}

// Writes the row directly with the caller's timestamp, so a test decides which device holds the
// newer version.
void SyncDevice::add_tag(const QString& uuid, const QString& name, const QString& color, const QString& updated_at) {
    database->execute("INSERT INTO tags (sync_uuid, name, color, updated_at) VALUES (?, ?, ?, ?)",
                      {uuid, name, color, updated_at});
}

std::optional<QString> SyncDevice::tag_color(const QString& uuid) const {
    const auto row = database->fetchone("SELECT color FROM tags WHERE sync_uuid = ?", {uuid});
    if (!row) return std::nullopt;
    return (*row)[0].to_text();
}

// No value means there is no such identity. One that exists but cannot be decrypted gives
// "(unreadable: ...)", so a test can tell the two apart.
std::optional<QString> SyncDevice::identity_secret(const QString& label) const {
    const auto row = database->fetchone("SELECT id FROM identities WHERE label = ?", {label});
    if (!row) return std::nullopt;
    try {
        return identities->get_decrypted_password((*row)[0].to_int());
    } catch (const std::exception& error) {
        return QStringLiteral("(unreadable: %1)").arg(QString::fromUtf8(error.what()));
    }
}

std::int64_t SyncDevice::tag_count() const {
    // COUNT(*) yields one row even for an empty table, so value() has a row to return.
    return database->fetchone("SELECT COUNT(*) FROM tags").value()[0].to_int();
}

SyncHarness::SyncHarness() {
    // Set before the devices exist, so the low count already applies when they build their
    // credential stores.
    set_kdf_iterations_for_testing(1000);
    a = std::make_unique<SyncDevice>(cloud.path(), workers);
    b = std::make_unique<SyncDevice>(cloud.path(), workers);
}

// The devices go first, then the pool finishes its remaining work, and only then does the normal
// iteration count return, so no leftover task derives a key with a changed count.
SyncHarness::~SyncHarness() {
    a.reset();
    b.reset();
    workers.wait_for_done();
    set_kdf_iterations_for_testing(PBKDF2_ITERATIONS);
}

QString SyncHarness::cloud_file(const QString& name) const {
    return QDir(cloud.path()).filePath("Marivelt/" + name);
}

QByteArray SyncHarness::cloud_bytes(const QString& name) const {
    QFile file(cloud_file(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace marivelt::testing
