/*
 * Separates the settings of this device from those shared through the cloud. One method puts the
 * local device sections into the cloud's text; the other removes them and hashes the rest, so that
 * shared settings can be compared.
 */
#include "core/sync/engine/device_settings.h"

#include "utils/file_digest.h"
#include "utils/json_reader.h"

#include <nlohmann/json.hpp>

namespace marivelt {

namespace {

// Sections of "config.json" that name this machine's network or set-up.
constexpr const char* DEVICE_SECTIONS[] = {"sync"};

// Written as the settings store writes the file.
constexpr int SETTINGS_INDENT = 4;

// Unreadable text and JSON that is not an object both give an empty object, which the merge treats
// as having no device sections.
nlohmann::ordered_json local_settings(const QByteArray& local) {
    try {
        nlohmann::ordered_json parsed = json_reader::read(local, json_reader::SETTINGS_DEPTH);
        if (parsed.is_object()) return parsed;
    } catch (const JsonReadError&) {
    }
    return nlohmann::ordered_json::object();
}

}  // namespace

QByteArray DeviceSettings::keep_local(const QByteArray& cloud, const QByteArray& local) {
    // Not caught here: a cloud text that cannot be parsed raises JsonReadError to the caller.
    nlohmann::ordered_json merged = json_reader::read(cloud, json_reader::SETTINGS_DEPTH);
    const nlohmann::ordered_json own = local_settings(local);
    bool changed = false;
    for (const char* section : DEVICE_SECTIONS) {
        const auto here = own.find(section);
        const auto there = merged.find(section);
        if (here == own.end()) {
            if (there == merged.end()) continue;
            // A cloud text with "sync" and a local one without it loses the section.
            merged.erase(there);
            changed = true;
        } else if (there == merged.end() || *there != *here) {
            merged[section] = *here;
            changed = true;
        }
    }
    // Writing the tree out again could change spacing, and so the bytes, without changing a
    // setting.
    if (!changed) return cloud;
    return QByteArray::fromStdString(merged.dump(SETTINGS_INDENT));
}

QString DeviceSettings::travelling_digest(const QByteArray& settings) {
    nlohmann::ordered_json parsed;
    try {
        parsed = json_reader::read(settings, json_reader::SETTINGS_DEPTH);
    } catch (const JsonReadError&) {
        return {};
    }
    if (!parsed.is_object()) return {};
    // Erasing a section that is absent does nothing, so a file without "sync" gives the same
    // digest as one that differs from it only by having it.
    for (const char* section : DEVICE_SECTIONS) parsed.erase(section);
    // Sorted keys: the same settings saved in another order are the same settings.
    const std::string text = nlohmann::json(parsed).dump();
    return QString::fromLatin1(sha256_bytes(QByteArray::fromStdString(text)).toHex());
}

}  // namespace marivelt
