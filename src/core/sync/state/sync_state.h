#pragma once

#include "core/sync/payloads/saved_payload_facts.h"
#include "core/sync/state/change_base.h"
#include "core/sync/state/sync_meta.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace marivelt {

// This device's own sync bookkeeping in "sync_state.json": the provider last set, the
// last successful run, the device id, the local epoch and, per whole file, the hash it
// had when it was last in step with the cloud (the base that tells a change made here
// from one made elsewhere). Not the database table of the same name.
class SyncState {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit SyncState(const QString& state_path);

    const QString& path() const { return _path; }
    const QString& provider() const { return _provider; }
    const std::optional<QDateTime>& last_sync() const { return _last_sync; }
    const QString& remote_hash() const { return _remote_hash; }
    const QString& local_hash() const { return _local_hash; }
    const QString& device_id() const { return _device_id; }
    std::int64_t local_epoch() const { return _local_epoch; }

    // The hash of a whole file when it was last in step with the cloud; empty when unknown.
    QString synced_file_hash(const QString& name) const;
    // The name under which the whole files' bases keep the hash of a file as it was put
    // in place here when that differs from the cloud's copy (device settings kept).
    static QString kept_here_key(const QString& name) { return name + QStringLiteral(" (kept here)"); }
    // The name under which they keep a digest of the settings that travel (DeviceSettings)
    // of the file as it was when last in step: a change of this device's own sections
    // alone is then no change of the file.
    static QString travelling_key(const QString& name) { return name + QStringLiteral(" (travelling)"); }
    // Whether a run with this cloud folder (provider and path) succeeded here before. A
    // state written before the folder was recorded counts any earlier run.
    bool has_synced_with(const QString& folder) const;

    // What tells the changes made here from those taken from the cloud, as the last run
    // with `folder` (provider and path) left it; empty for another folder.
    ChangeBase change_base(const QString& folder) const;
    // Written with the next save.
    void set_change_base(const QString& folder, ChangeBase base);

    // What the last successful run found of its payloads (see SavedUnchangedPayloads).
    const std::optional<SavedUnchangedPayloads>& unchanged_payloads() const { return _unchanged; }
    // Written with the next save; none forgets them.
    void set_unchanged_payloads(std::optional<SavedUnchangedPayloads> facts) { _unchanged = std::move(facts); }

    void advance_epoch(std::int64_t new_epoch);
    void set_provider(const QString& name);
    // Records a successful run: now as the last sync time, the database hash, the
    // whole files' bases (only those given change) and the folder, when given.
    void update_after_sync(const QString& local_hash, const QString& remote_hash,
                           const std::map<QString, QString>& synced_files = {}, const QString& folder = {});

    // Empty when the file does not exist, else the lower-case hex SHA-256 of its content.
    // For plain files: a live database is hashed by compute_database_hash.
    static QString compute_file_hash(const QString& path);
    // The same for a database, hashed through SQLite (database_sha256_hex): a
    // descriptor opened beside SQLite's own would drop the process's locks on the file.
    static QString compute_database_hash(const QString& path);

    SyncMeta build_meta(const QString& app_version, const QString& db_hash,
                        const std::optional<FileHashes>& file_hashes = std::nullopt, std::int64_t epoch = 0) const;

    // Tests fix the time build_meta and update_after_sync write.
    void set_clock(Clock clock) { _clock = std::move(clock); }

    // The file's text, as save() writes it.
    QByteArray to_text() const;

private:
    void load();
    void load_change_base(const nlohmann::json& value);
    void save() const;

    QString _path;
    QString _provider;
    std::optional<QDateTime> _last_sync;
    QString _remote_hash;
    QString _local_hash;
    QString _device_id;
    std::int64_t _local_epoch = 0;
    std::map<QString, QString> _file_hashes;
    QString _synced_folder;
    QString _change_base_folder;
    ChangeBase _change_base;
    std::optional<SavedUnchangedPayloads> _unchanged;
    Clock _clock;
};

}  // namespace marivelt
