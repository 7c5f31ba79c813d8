/*
 * Turns the metadata record into the JSON text stored in the cloud, with to_text printing what
 * to_json builds. The ordered JSON type keeps members in the order they are assigned, so moving an
 * assignment changes the text.
 */
#include "core/sync/state/sync_meta.h"

#include <cstring>
#include <ctime>

namespace marivelt {

QString local_iso_time(std::chrono::system_clock::time_point when) {
    // For times after 1970 the remainder is the microseconds within the second; 2500 of them print
    // as ".002500", padded to six digits.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count() % 1000000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    QString result = QString::fromLatin1(text);
    if (micros > 0) result += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    return result;
}

nlohmann::ordered_json SyncMeta::to_json() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["epoch"] = epoch;
    json["last_modified"] = last_modified.toStdString();
    json["device_id"] = device_id.toStdString();
    json["device_name"] = device_name.toStdString();
    json["app_version"] = app_version.toStdString();
    json["db_hash"] = db_hash.toStdString();
    // Without hashes the member is written as null instead of being left out;
    // remote_sync_meta::file_hashes_of reads both as none.
    if (file_hashes) {
        nlohmann::ordered_json hashes = nlohmann::ordered_json::object();
        for (const auto& [name, hash] : *file_hashes) hashes[name.toStdString()] = hash.toStdString();
        json["file_hashes"] = std::move(hashes);
    } else {
        json["file_hashes"] = nullptr;
    }
    return json;
}

QByteArray SyncMeta::to_text() const {
    return QByteArray::fromStdString(to_json().dump(2));
}

}  // namespace marivelt
