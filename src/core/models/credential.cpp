/*
 * Binds the fields of Identity to the columns of `identities`, in one shared RecordTable from
 * which callers build their SQL and read rows back into records.
 */
#include "core/models/credential.h"

namespace marivelt {

const RecordTable<Identity>& identity_table() {
    // The password is bound as a QByteArray, so a cell stored as bytes is copied without any text
    // decoding. An unset password or key id is written as null, and a null one is read back as
    // unset.
    static const RecordTable<Identity> table("identities",
                                             {
                                                 record_column<&Identity::id>("id"),
                                                 record_column<&Identity::vault_id>("vault_id"),
                                                 record_column<&Identity::label>("label"),
                                                 record_column<&Identity::username>("username"),
                                                 record_column<&Identity::auth_type>("auth_type"),
                                                 record_column<&Identity::encrypted_password>("encrypted_password"),
                                                 record_column<&Identity::ssh_key_id>("ssh_key_id"),
                                                 record_column<&Identity::sync_uuid>("sync_uuid"),
                                                 record_column<&Identity::created_at>("created_at"),
                                                 record_column<&Identity::updated_at>("updated_at"),
                                             });
    return table;
}

}  // namespace marivelt
