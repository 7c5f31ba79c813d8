#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace marivelt {

using Json = nlohmann::ordered_json;

// Creates the folder (0700) with its parents when missing, or takes the rights of group and
// others from an existing one (a warning when it cannot). Throws IoError when it cannot be
// created.
void ensure_private_folder(const QString& path);

// The user's settings: one JSON file of nested sections read through dotted keys
// ("terminal.font_size"), falling back on the defaults file among the resources.
class ConfigManager {
public:
    // Without a folder, the per-user data directory for "marivelt". The folder is made
    // private (ensure_private_folder); throws IoError when it cannot be created, or when
    // the defaults file is not valid JSON.
    explicit ConfigManager(const QString& data_dir = {}, const QString& defaults_path = {});

    static QString default_data_dir();

    QString data_dir() const { return _data_dir; }
    QString config_path() const { return _config_path; }
    QString db_path() const;
    QString vault_key_path() const;
    QString log_dir() const;      // created on every read when missing
    QString backups_dir() const;  // created on every read when missing

    Json get(const std::string& key, const Json& fallback = nullptr) const;
    void set(const std::string& key, const Json& value);
    void save() const;  // atomic: a crash never leaves half a file
    // From now on save() writes nothing and logs that it did not: the file on disk was
    // replaced under the running program (a restore), and the values held in memory
    // must not go over it. Lasts for the rest of the run.
    void stop_saving();
    bool saving_stopped() const { return _saving_stopped; }
    void reset();
    // Takes in the settings file as it is on disk now (replaced from outside); a file that
    // does not read as settings leaves the settings in memory as they are.
    bool reload();
    Json all() const { return _settings; }

    // Where an unusable settings file was moved at construction; empty otherwise.
    QString kept_aside_path() const { return _kept_aside_path; }

    // Typed conveniences over get(); a value of another type gives the fallback.
    bool get_bool(const std::string& key, bool fallback) const;
    int get_int(const std::string& key, int fallback) const;
    double get_double(const std::string& key, double fallback) const;
    QString get_string(const std::string& key, const QString& fallback = {}) const;

    static Json merge(const Json& defaults, const Json& overlay);

private:
    Json default_lookup(const std::string& key, const Json& fallback) const;
    void load(const QString& defaults_path);

    QString _data_dir;
    QString _config_path;
    QString _kept_aside_path;
    Json _defaults = Json::object();
    Json _settings = Json::object();
    bool _saving_stopped = false;
};

}  // namespace marivelt
