#pragma once

#include <QString>

namespace marivelt {

// A change made on this device that met, at a merge, another device's change of the same
// record: it gave way to it, or (KEPT) it was kept and the other gave way. Named as the
// local row had it, never by a secret.
struct LostChange {
    enum class What { REPLACED, RENAMED, DELETED, KEPT };

    QString noun;  // "host", "group", …
    QString name;  // the record's readable name on this device
    What what = What::REPLACED;
    QString new_name{};  // RENAMED: the name the other device gave it

    bool operator==(const LostChange&) const = default;

    // The record as a reader finds it: host "web-1".
    QString named() const;
    // One plain sentence without end mark, e.g. your change to host "web-1" was replaced
    // by a newer one from another device; host "web-1" was also changed on another
    // device; this device's version was kept.
    QString sentence() const;
};

}  // namespace marivelt
