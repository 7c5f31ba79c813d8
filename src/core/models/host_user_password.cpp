/*
 * Ties HostUserPassword to the columns of `host_user_passwords`, with one table object serving
 * both the writing and the reading of rows.
 */
#include "core/models/host_user_password.h"

namespace marivelt {

const RecordTable<HostUserPassword>& host_user_password_table() {
    // `host_id` is not optional and starts at 0, so a new record writes 0 as its host unless the
    // caller sets it first; `id`, by contrast, is written as null while unset.
    static const RecordTable<HostUserPassword> table(
        "host_user_passwords", {
                                   record_column<&HostUserPassword::id>("id"),
                                   record_column<&HostUserPassword::host_id>("host_id"),
                                   record_column<&HostUserPassword::label>("label"),
                                   record_column<&HostUserPassword::username>("username"),
                                   record_column<&HostUserPassword::encrypted_password>("encrypted_password"),
                                   record_column<&HostUserPassword::sort_order>("sort_order"),
                                   record_column<&HostUserPassword::sync_uuid>("sync_uuid"),
                                   record_column<&HostUserPassword::created_at>("created_at"),
                                   record_column<&HostUserPassword::updated_at>("updated_at"),
                               });
    return table;
}

}  // namespace marivelt
