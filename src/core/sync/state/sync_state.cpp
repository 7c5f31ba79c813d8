/*
 * Holds this device's sync bookkeeping in memory and mirrors it in one JSON file. The constructor
 * loads the file once; members are read in a fixed order, so one that throws ends the reading with
 * a warning and keeps what came before it. advance_epoch, set_provider and update_after_sync each
 * write the whole state through save, while set_change_base and set_unchanged_payloads only change
 * memory and must come before one of those calls to reach the disk.
 */
#include "core/sync/state/sync_state.h"

#include "core/database/database_digest.h"
#include "utils/errors.h"
#include "utils/file_digest.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace marivelt {

namespace {

const Logger sync_state_log("marivelt.core.sync.sync_state");

using OrderedJson = nlohmann::ordered_json;

// The first group of a UUID is eight hex digits long, so cutting at eight keeps exactly that group
// and no hyphen.
QString new_device_id() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

// Absent and null both read as empty text. Another type throws, which ends the whole load or,
// inside unchanged_payloads_of, drops only the payload facts.
QString state_text_member(const nlohmann::json& object, const char* key) {
    if (!object.contains(key) || object[key].is_null()) return {};
    if (!object[key].is_string()) throw std::invalid_argument(std::string(key) + " is not a text");
    return QString::fromStdString(object[key].get<std::string>());
}

// Takes an integer as it is, a whole double (7.0 gives 7), true as 1, false as 0, and text with
// blanks around it (" 12 " gives 12). Anything else throws, and load then leaves the epoch at its
// default of 0.
std::int64_t integer_member(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number()) {
        // Only a whole number inside the 64-bit range converts; any other is refused, not cast.
        const double number = value.get<double>();
        // The bound lies just below 2^63, about 9.223e18: casting a double beyond the target
        // type's range is undefined behaviour.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18)
            return static_cast<std::int64_t>(number);
        throw std::invalid_argument("local_epoch is out of range");
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        bool ok = false;
        const std::int64_t number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return number;
    }
    throw std::invalid_argument("local_epoch is not a number");
}

// A saved object that names more files than this is refused whole by unchanged_payloads_of.
constexpr std::size_t MOST_PAYLOAD_FILES = 64;

// fromHex skips characters that are not hex digits, so the length decides: 64 digits give 32 bytes
// and are kept, while any other length becomes empty, which stands for no digest.
QByteArray digest_member(const nlohmann::json& object, const char* key) {
    const QByteArray digest = QByteArray::fromHex(state_text_member(object, key).toLatin1());
    return digest.size() == 32 ? digest : QByteArray();
}

// Only an advantage, never needed: anything out of shape drops them all, and the first
// run then cycles in full.
std::optional<SavedUnchangedPayloads> unchanged_payloads_of(const nlohmann::json& value) {
    try {
        if (!value.is_object() || !value.contains("files") || !value["files"].is_object() ||
            value["files"].size() > MOST_PAYLOAD_FILES)
            return std::nullopt;
        SavedUnchangedPayloads saved;
        saved.folder = state_text_member(value, "folder");
        saved.database_hash = state_text_member(value, "database_hash");
        // The facts mean something only for one cloud folder and one state of the database, so
        // both must be named; 64 characters is the length of a SHA-256 in hex.
        if (saved.folder.isEmpty() || saved.database_hash.size() != 64) return std::nullopt;
        for (const auto& [name, entry] : value["files"].items()) {
            if (!entry.is_object()) return std::nullopt;
            SavedPayloadFacts facts;
            facts.settled_revision = state_text_member(entry, "settled_revision");
            facts.upload_digest = digest_member(entry, "upload_digest");
            // An absent revision stays unset instead of becoming an empty text, so the optional
            // keeps its meaning after a reload.
            const QString upload_revision = state_text_member(entry, "upload_revision");
            if (!upload_revision.isEmpty()) facts.upload_revision = upload_revision;
            facts.applied_revision = state_text_member(entry, "applied_revision");
            facts.applied_digest = digest_member(entry, "applied_digest");
            saved.files[QString::fromStdString(name)] = std::move(facts);
        }
        return saved;
    } catch (const std::exception& error) {
        sync_state_log.warning("Ignoring the saved payload facts: %s", error.what());
        return std::nullopt;
    }
}

// Empty members are left out, and the reader takes an absent member as empty, so the facts come
// back as they were. An upload revision that is set but empty comes back unset.
OrderedJson unchanged_payloads_json(const SavedUnchangedPayloads& saved) {
    OrderedJson files = OrderedJson::object();
    for (const auto& [name, facts] : saved.files) {
        OrderedJson entry = OrderedJson::object();
        if (!facts.settled_revision.isEmpty()) entry["settled_revision"] = facts.settled_revision.toStdString();
        if (!facts.upload_digest.isEmpty()) entry["upload_digest"] = facts.upload_digest.toHex().toStdString();
        if (facts.upload_revision) entry["upload_revision"] = facts.upload_revision->toStdString();
        if (!facts.applied_revision.isEmpty()) entry["applied_revision"] = facts.applied_revision.toStdString();
        if (!facts.applied_digest.isEmpty()) entry["applied_digest"] = facts.applied_digest.toHex().toStdString();
        files[name.toStdString()] = std::move(entry);
    }
    OrderedJson json = OrderedJson::object();
    json["folder"] = saved.folder.toStdString();
    json["database_hash"] = saved.database_hash.toStdString();
    json["files"] = std::move(files);
    return json;
}

}  // namespace

SyncState::SyncState(const QString& state_path)
    : _path(state_path), _clock([] { return std::chrono::system_clock::now(); }) {
    load();
}

void SyncState::load() {
    // Without a file the other members keep their defaults. The new id is only in memory here and
    // reaches the disk with the first save.
    if (!QFileInfo::exists(_path)) {
        _device_id = new_device_id();
        return;
    }
    try {
        QFile file(_path);
        if (!file.open(QIODevice::ReadOnly)) throw IoError("Cannot read " + _path + ": " + file.errorString());
        const QByteArray bytes = file.readAll();
        const nlohmann::json json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!json.is_object()) throw std::invalid_argument("not an object");
        _provider = state_text_member(json, "provider");
        _remote_hash = state_text_member(json, "remote_hash");
        _local_hash = state_text_member(json, "local_hash");
        _device_id = json.contains("device_id") ? state_text_member(json, "device_id") : new_device_id();
        if (json.contains("local_epoch")) _local_epoch = integer_member(json["local_epoch"]);
        const QString last_sync = state_text_member(json, "last_sync");
        if (!last_sync.isEmpty()) {
            // The text carries no zone, so it is read as local time, just as to_text writes it.
            const QDateTime parsed = QDateTime::fromString(last_sync, Qt::ISODateWithMs);
            if (!parsed.isValid()) throw std::invalid_argument("last_sync is not a date and time");
            _last_sync = parsed;
        }
        if (json.contains("file_hashes") && json["file_hashes"].is_object()) {
            for (const auto& [name, hash] : json["file_hashes"].items()) {
                // A hash that is not text is skipped on its own; synced_file_hash then answers
                // empty for that name, which means unknown.
                if (hash.is_string())
                    _file_hashes[QString::fromStdString(name)] = QString::fromStdString(hash.get<std::string>());
            }
        }
        _synced_folder = state_text_member(json, "synced_folder");
        // These two come last because the sync can do without them: should the change base throw,
        // the provider, hashes, id and epoch are already in place.
        if (json.contains("change_base")) load_change_base(json["change_base"]);
        if (json.contains("unchanged_payloads")) _unchanged = unchanged_payloads_of(json["unchanged_payloads"]);
    } catch (const std::exception& error) {
        sync_state_log.warning("Could not load sync state: %s", error.what());
    }
}

QString SyncState::synced_file_hash(const QString& name) const {
    const auto found = _file_hashes.find(name);
    return found == _file_hashes.end() ? QString() : found->second;
}

bool SyncState::has_synced_with(const QString& folder) const {
    if (_synced_folder.isEmpty()) return _last_sync.has_value();
    return _synced_folder == folder;
}

ChangeBase SyncState::change_base(const QString& folder) const {
    // An empty folder never matches, even when a base was set under an empty name; to_text does
    // not write such a base either.
    return !folder.isEmpty() && folder == _change_base_folder ? _change_base : ChangeBase();
}

void SyncState::set_change_base(const QString& folder, ChangeBase base) {
    _change_base_folder = folder;
    _change_base = std::move(base);
}

void SyncState::load_change_base(const nlohmann::json& value) {
    // Only a help in naming lost changes: anything out of shape is dropped whole.
    if (!value.is_object() || !value.contains("pushed") || !value["pushed"].is_array() ||
        value["pushed"].size() > ChangeBase::MOST_PUSHED)
        return;
    // Filled apart from the members and moved in only after every entry has passed, so an early
    // return or a throw leaves the held base and its folder as they were.
    ChangeBase base;
    base.synced_through = state_text_member(value, "synced_through").toStdString();
    for (const nlohmann::json& entry : value["pushed"]) {
        if (!entry.is_array() || entry.size() != 4) return;
        for (const nlohmann::json& part : entry) {
            if (!part.is_string()) return;
        }
        // The four texts stand in the order to_text writes them: entity type, sync uuid, time of
        // the change, time it was pushed.
        base.pushed.push_back({entry[0].get<std::string>(), entry[1].get<std::string>(), entry[2].get<std::string>(),
                               entry[3].get<std::string>()});
    }
    _change_base_folder = state_text_member(value, "folder");
    _change_base = std::move(base);
}

// Takes the epoch as given, without comparing it with the held one. The member changes before the
// write, so when save throws, memory already holds the new value.
void SyncState::advance_epoch(std::int64_t new_epoch) {
    _local_epoch = new_epoch;
    save();
}

void SyncState::set_provider(const QString& name) {
    _provider = name;
    save();
}

void SyncState::update_after_sync(const QString& local_hash, const QString& remote_hash,
                                  const std::map<QString, QString>& synced_files, const QString& folder) {
    // Passing the time through its text brings it to the whole milliseconds that a QDateTime
    // holds, so last_sync() agrees with what a later load reads from the file.
    const QDateTime now = QDateTime::fromString(local_iso_time(_clock()), Qt::ISODateWithMs);
    _last_sync = now;
    _local_hash = local_hash;
    _remote_hash = remote_hash;
    for (const auto& [name, hash] : synced_files) _file_hashes[name] = hash;
    if (!folder.isEmpty()) _synced_folder = folder;
    save();
}

QByteArray SyncState::to_text() const {
    OrderedJson json = OrderedJson::object();
    json["provider"] = _provider.toStdString();
    if (_last_sync) {
        QString text = _last_sync->toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        const int millis = _last_sync->time().msec();
        // Milliseconds are scaled to the six-digit fraction that local_iso_time uses: 45 ms become
        // 45000 and print as ".045000". A whole second gets no fraction.
        if (millis != 0) text += QStringLiteral(".%1").arg(millis * 1000, 6, 10, QLatin1Char('0'));
        json["last_sync"] = text.toStdString();
    } else {
        json["last_sync"] = nullptr;
    }
    json["remote_hash"] = _remote_hash.toStdString();
    json["local_hash"] = _local_hash.toStdString();
    json["device_id"] = _device_id.toStdString();
    json["local_epoch"] = _local_epoch;
    OrderedJson hashes = OrderedJson::object();
    for (const auto& [name, hash] : _file_hashes) hashes[name.toStdString()] = hash.toStdString();
    json["file_hashes"] = std::move(hashes);
    // Left out while unknown: it then loads as empty, and has_synced_with falls back to whether
    // there was a last sync at all.
    if (!_synced_folder.isEmpty()) json["synced_folder"] = _synced_folder.toStdString();
    if (!_change_base_folder.isEmpty()) {
        OrderedJson base = OrderedJson::object();
        base["folder"] = _change_base_folder.toStdString();
        base["synced_through"] = _change_base.synced_through;
        OrderedJson pushed = OrderedJson::array();
        // The order and the count of four must match load_change_base, which drops the whole base
        // on any other count. It also refuses more than MOST_PUSHED entries, and nothing is
        // trimmed here, so a base has to be bounded before it is set.
        for (const ChangeBase::Pushed& change : _change_base.pushed)
            pushed.push_back({change.entity_type, change.sync_uuid, change.updated_at, change.pushed_at});
        base["pushed"] = std::move(pushed);
        json["change_base"] = std::move(base);
    }
    if (_unchanged) json["unchanged_payloads"] = unchanged_payloads_json(*_unchanged);
    return QByteArray::fromStdString(json.dump(2));
}

void SyncState::save() const {
    QDir().mkpath(QFileInfo(_path).absolutePath());
    // Written whole by a rename: a crash never leaves a cut file that would reset the epoch.
    QSaveFile file(_path);
    const QByteArray text = to_text();
    // A short write counts as a failure too. Unless commit succeeds, QSaveFile leaves the earlier
    // file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw IoError("Cannot write " + _path + ": " + file.errorString());
}

QString SyncState::compute_file_hash(const QString& path) {
    if (!QFileInfo::exists(path)) return {};
    return sha256_file_hex(path);
}

QString SyncState::compute_database_hash(const QString& path) {
    return database_sha256_hex(path);
}

// Reads the state without changing or saving it. The epoch is the caller's argument, 0 by default,
// and not the held local epoch; the time comes from the replaceable clock.
SyncMeta SyncState::build_meta(const QString& app_version, const QString& db_hash,
                               const std::optional<FileHashes>& file_hashes, std::int64_t epoch) const {
    SyncMeta meta;
    meta.epoch = epoch;
    meta.last_modified = local_iso_time(_clock());
    meta.device_id = _device_id;
    meta.device_name = QSysInfo::machineHostName();
    meta.app_version = app_version;
    meta.db_hash = db_hash;
    meta.file_hashes = file_hashes;
    return meta;
}

}  // namespace marivelt
