/*
 * Words a lost change for a reader, choosing the sentence by its kind and naming the record
 * through named().
 */
#include "core/sync/payloads/lost_change.h"

namespace marivelt {

QString LostChange::named() const {
    if (name.isEmpty()) return QStringLiteral("%1 without a name").arg(noun);
    // Both places are filled in one call, so a name that itself contains "%1" is left as it is.
    return QStringLiteral("%1 \"%2\"").arg(noun, name);
}

QString LostChange::sentence() const {
    switch (what) {
        case What::RENAMED:
            return QStringLiteral("your change to %1 was replaced: another device renamed it to \"%2\"")
                .arg(named(), new_name);
        case What::DELETED:
            return QStringLiteral("%1, which you changed, was deleted on another device").arg(named());
        case What::KEPT:
            return QStringLiteral("%1 was also changed on another device; this device's version was kept").arg(named());
        case What::REPLACED:
            // Leaves the switch for the sentence below, which also serves as the function's final
            // return.
            break;
    }
    return QStringLiteral("your change to %1 was replaced by a newer one from another device").arg(named());
}

}  // namespace marivelt
