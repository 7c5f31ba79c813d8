/*
 * Keeps two JSON trees, the defaults and the settings in force, and moves the latter between
 * memory and config.json. Construction first makes the data folder private, then loads the
 * defaults and lays the user's file over them with merge. Reads walk a dotted key through
 * _settings and turn to _defaults when a part is missing or null; the typed getters add a check of
 * the value's type. set changes memory only, so a value reaches the disk with the next save.
 */
#include "base/config.h"

#include "base/constants.h"
#include "base/install_dir.h"
#include "utils/errors.h"
#include "utils/json_reader.h"
#include "utils/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace marivelt {

namespace {

const Logger config_log("marivelt.app.config");

// Cuts at every dot and keeps empty parts: "a.b" gives "a" and "b", and a key without a dot gives
// itself. The result has at least one part, which set relies on when it takes the last one.
std::vector<std::string> split_key(const std::string& key) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = key.find('.', start);
        parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

void ensure_private_folder(const QString& path) {
    const QFile::Permissions owner_only = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (QDir(path).exists()) {
        // A folder made by an older version or by hand may be open to others; what its
        // owner may do stays as it is.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther;
        const QFile::Permissions current = QFile::permissions(path);
        // The mask removes the bits of group and others and adds none for the owner: 0750 becomes
        // 0700, 0550 becomes 0500. A failure is only logged, so the program still starts on file
        // systems that do not keep such rights.
        if ((current & others) && !QFile::setPermissions(path, current & owner_only))
            config_log.warning("Could not make folder %s private to its owner", path);
        return;
    }
    // The leaf is created owner-only from the start, so it is never briefly open to others.
    const QString parent = QFileInfo(QDir::cleanPath(path)).absolutePath();
    // The parent is taken from the cleaned path because a trailing slash would make the folder its
    // own parent: mkpath would then create it with default rights, and mkdir would fail on a
    // folder that exists.
    if (!QDir().mkpath(parent) || !QDir().mkdir(path, owner_only))
        throw IoError(QString("Cannot create folder %1").arg(path));
}

ConfigManager::ConfigManager(const QString& data_dir, const QString& defaults_path)
    : _data_dir(data_dir.isEmpty() ? default_data_dir() : data_dir) {
    // The folder must exist before load runs, which may write the first config.json into it.
    ensure_private_folder(_data_dir);
    _config_path = QDir(_data_dir).filePath("config.json");
    load(defaults_path.isEmpty() ? QDir(install_path(RESOURCES_DIR)).filePath("default_config.json") : defaults_path);
}

QString ConfigManager::default_data_dir() {
#if defined(Q_OS_WIN)
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("marivelt/marivelt");
#elif defined(Q_OS_MACOS)
    return QDir::home().filePath("Library/Application Support/marivelt");
#else
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset variable and an empty one are treated alike.
    if (base.isEmpty()) base = QDir::home().filePath(".local/share");
    return QDir(base).filePath("marivelt");
#endif
}

QString ConfigManager::db_path() const {
    return QDir(_data_dir).filePath("marivelt.db");
}
QString ConfigManager::vault_key_path() const {
    return QDir(_data_dir).filePath("vault.key");
}

QString ConfigManager::log_dir() const {
    const QString path = QDir(_data_dir).filePath("logs");
    QDir().mkpath(path);
    return path;
}

QString ConfigManager::backups_dir() const {
    const QString path = QDir(_data_dir).filePath("backups");
    QDir().mkpath(path);
    return path;
}

// The file is merged over the defaults, not over the current settings: a key it lacks goes back to
// its default, and changes made with set but not saved are dropped.
bool ConfigManager::reload() {
    QFile file(_config_path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    try {
        Json parsed = json_reader::read(bytes, json_reader::SETTINGS_DEPTH);
        if (!parsed.is_object()) return false;
        _settings = merge(_defaults, parsed);
        return true;
    } catch (const JsonReadError&) {
        config_log.warning("Settings file %s could not be read again; keeping the settings in memory", _config_path);
        return false;
    }
}

// Defaults that exist but cannot be used end the construction with an IoError, while an unusable
// user file gives way to the defaults. A missing defaults file is accepted and leaves _defaults an
// empty object.
void ConfigManager::load(const QString& defaults_path) {
    QByteArray defaults_bytes;
    QFile defaults_file(defaults_path);
    const bool have_defaults = defaults_file.exists();
    if (have_defaults) {
        if (!defaults_file.open(QIODevice::ReadOnly)) throw IoError(QString("Cannot read %1").arg(defaults_path));
        defaults_bytes = defaults_file.readAll();
        try {
            _defaults = Json::parse(defaults_bytes.constData(), defaults_bytes.constData() + defaults_bytes.size());
        } catch (const Json::exception& e) {
            throw IoError(QString("Invalid defaults file %1: %2").arg(defaults_path, e.what()));
        }
        if (!_defaults.is_object())
            throw IoError(QString("Invalid defaults file %1: not an object").arg(defaults_path));
    }

    QFile file(_config_path);
    if (!file.exists()) {
        if (have_defaults) {
            // On the first run the defaults are copied byte for byte, which keeps their layout. A
            // failed copy is passed over, since the settings in memory do not depend on it.
            QSaveFile out(_config_path);
            if (out.open(QIODevice::WriteOnly)) {
                out.write(defaults_bytes);
                out.commit();
            }
        }
        _settings = _defaults;
        return;
    }

    // Stays false when the file cannot be opened, does not parse or holds something other than an
    // object; the three cases are then handled together.
    bool usable = false;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            Json parsed = json_reader::read(bytes, json_reader::SETTINGS_DEPTH);
            if (parsed.is_object()) {
                _settings = merge(_defaults, parsed);
                usable = true;
            }
        } catch (const JsonReadError&) {
        }
    }
    if (!usable) {
        // Keep the user's file aside instead of letting the next save destroy it.
        const QString aside = _config_path + ".bad-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddTHHmmssZ");
        if (QFile::rename(_config_path, aside)) {
            _kept_aside_path = aside;
            config_log.warning("Settings file %s is unreadable or malformed; kept as %s, using defaults", _config_path,
                               aside);
        } else {
            config_log.warning("Settings file %s is unreadable or malformed; using defaults", _config_path);
        }
        _settings = _defaults;
    }
}

// Where both sides hold an object the two are merged member by member; anything else in the
// overlay, arrays and null included, replaces the default whole. {"a": {"x": 1, "y": 2}} under
// {"a": {"y": 3}} gives {"a": {"x": 1, "y": 3}}.
Json ConfigManager::merge(const Json& defaults, const Json& overlay) {
    Json result = defaults;
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        auto existing = result.find(it.key());
        if (existing != result.end() && existing->is_object() && it.value().is_object()) {
            *existing = merge(*existing, it.value());
        } else {
            result[it.key()] = it.value();
        }
    }
    return result;
}

// A null counts as missing, so a null in the user's file brings back the default instead of hiding
// it. The second lookup starts again from the first part of the key, in _defaults.
Json ConfigManager::get(const std::string& key, const Json& fallback) const {
    const Json* current = &_settings;
    for (const auto& part : split_key(key)) {
        if (!current->is_object()) return fallback;
        auto it = current->find(part);
        if (it == current->end() || it->is_null()) return default_lookup(key, fallback);
        current = &*it;
    }
    return *current;
}

Json ConfigManager::default_lookup(const std::string& key, const Json& fallback) const {
    const Json* current = &_defaults;
    for (const auto& part : split_key(key)) {
        if (!current->is_object()) return fallback;
        auto it = current->find(part);
        if (it == current->end() || it->is_null()) return fallback;
        current = &*it;
    }
    return *current;
}

// Creates the sections on the way: for "a.b.c" the loop descends through "a" and "b", and the last
// statement writes "c". A plain value standing where a section is needed is replaced by an empty
// object.
void ConfigManager::set(const std::string& key, const Json& value) {
    const auto parts = split_key(key);
    Json* current = &_settings;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // operator[] adds a missing member as null, which the check after it turns into an object.
        Json& member = (*current)[parts[i]];
        if (!member.is_object()) member = Json::object();
        current = &member;
    }
    (*current)[parts.back()] = value;
}

void ConfigManager::stop_saving() {
    _saving_stopped = true;
    config_log.info("Settings are no longer saved in this run: %s was replaced", _config_path);
}

void ConfigManager::save() const {
    if (_saving_stopped) {
        config_log.info("Settings not saved: %s was replaced in this run", _config_path);
        return;
    }
    // Invalid UTF-8 in a string is written as the replacement character; with the default handler
    // dump would throw, and one bad value would block every save.
    const std::string text = _settings.dump(4, ' ', false, Json::error_handler_t::replace);
    QSaveFile out(_config_path);
    if (!out.open(QIODevice::WriteOnly))
        throw IoError(QString("Cannot write %1: %2").arg(_config_path, out.errorString()));
    out.write(text.data(), static_cast<qint64>(text.size()));
    // commit() also fails when the write before it did, so that result is not checked separately.
    // Until it succeeds, the old file stays in place.
    if (!out.commit()) throw IoError(QString("Cannot write %1: %2").arg(_config_path, out.errorString()));
}

// After stop_saving the defaults still take over in memory, but the file on disk stays untouched.
void ConfigManager::reset() {
    _settings = _defaults;
    save();
}

bool ConfigManager::get_bool(const std::string& key, bool fallback) const {
    const Json value = get(key, fallback);
    // A number is read as true unless it is zero, so 1 and 0.5 are true; a string such as "true"
    // gives the fallback.
    return value.is_boolean() ? value.get<bool>() : (value.is_number() ? value.get<double>() != 0 : fallback);
}

int ConfigManager::get_int(const std::string& key, int fallback) const {
    // A hand-edited or synchronised file may hold any number: held to the range of int
    // (a plain cast of one outside it is undefined), fractions toward zero.
    constexpr int largest = std::numeric_limits<int>::max();
    constexpr int smallest = std::numeric_limits<int>::min();
    const Json value = get(key, fallback);
    // Asked first because is_number_integer() is true for unsigned values as well, and one beyond
    // the signed 64-bit range would turn negative there. 3000000000 becomes 2147483647.
    if (value.is_number_unsigned())
        return static_cast<int>(std::min<std::uint64_t>(value.get<std::uint64_t>(), largest));
    if (value.is_number_integer())
        return static_cast<int>(std::clamp<std::int64_t>(value.get<std::int64_t>(), smallest, largest));
    if (!value.is_number()) return fallback;
    const double number = value.get<double>();
    if (std::isnan(number)) return fallback;
    // -2.7 becomes -2 and 1e12 becomes 2147483647; infinities end at the limits too. NaN had to be
    // turned away earlier, since clamp would pass it on to the cast.
    return static_cast<int>(std::clamp(std::trunc(number), double{smallest}, double{largest}));
}

double ConfigManager::get_double(const std::string& key, double fallback) const {
    const Json value = get(key, fallback);
    return value.is_number() ? value.get<double>() : fallback;
}

QString ConfigManager::get_string(const std::string& key, const QString& fallback) const {
    const Json value = get(key, fallback.toStdString());
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : fallback;
}

}  // namespace marivelt
