/*
 * Ties the members of SSHKey to the columns of `ssh_keys`, so rows can be read and written through
 * one shared mapping instead of hand-kept column lists.
 */
#include "core/models/ssh_key.h"

namespace marivelt {

// The table is a function-local static: it is built on the first call, safely even when threads
// race for it, and the returned reference stays valid until the statics are destroyed at exit.
const RecordTable<SSHKey>& ssh_key_table() {
    // A member added to SSHKey needs its own entry here; without one this mapping does not know
    // it.
    static const RecordTable<SSHKey> table("ssh_keys",
                                           {
                                               record_column<&SSHKey::id>("id"),
                                               record_column<&SSHKey::vault_id>("vault_id"),
                                               record_column<&SSHKey::label>("label"),
                                               record_column<&SSHKey::key_type>("key_type"),
                                               record_column<&SSHKey::encrypted_private_key>("encrypted_private_key"),
                                               record_column<&SSHKey::public_key>("public_key"),
                                               record_column<&SSHKey::encrypted_passphrase>("encrypted_passphrase"),
                                               record_column<&SSHKey::fingerprint>("fingerprint"),
                                               record_column<&SSHKey::bits>("bits"),
                                               record_column<&SSHKey::sync_uuid>("sync_uuid"),
                                               record_column<&SSHKey::created_at>("created_at"),
                                               record_column<&SSHKey::updated_at>("updated_at"),
                                           });
    return table;
}

}  // namespace marivelt
