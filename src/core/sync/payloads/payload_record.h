#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <QString>

namespace marivelt {

// A record's text member; empty when it is absent or not a string.
QString payload_text(const PayloadJson& record, const char* key);

// Gives the column a value when the record does not carry the member at all (an explicit
// null is kept as the record's own).
void set_column_default(SyncColumnValues& values, const PayloadJson& record, const char* key,
                        const DatabaseValue& fallback);

}  // namespace marivelt
