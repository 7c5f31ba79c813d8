#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// The settings that belong to one machine and never travel to another: its own cloud
// sync set-up (provider, folder, proxy, schedule). A settings file pulled from the cloud
// keeps this device's copy of them; every other setting comes as the cloud has it.
class DeviceSettings {
public:
    // The cloud's settings text with this device's sections taken from `local` (dropped
    // when `local` has none or does not read as settings, so that the defaults apply).
    // The cloud's bytes as they are when the two already agree. Both texts must have
    // passed the settings check (a JSON object, bounded nesting) when `cloud` did.
    // Blocking: run on the worker pool.
    static QByteArray keep_local(const QByteArray& cloud, const QByteArray& local);
    // A digest of the settings that travel: two files that differ only in this device's
    // sections give the same. Empty for a text that does not read as settings. Blocking.
    static QString travelling_digest(const QByteArray& settings);
};

}  // namespace marivelt
